// The eight tag colours; the core stores a tag's colour as an index into them.
export const PALETTE = [
  '#7aa2f7',
  '#6ee7b7',
  '#fcd34d',
  '#f87171',
  '#c084fc',
  '#5eead4',
  '#fb923c',
  '#94a3b8',
] as const;

// What a screen reader calls each of them: the key under `a11y.color`.
export const PALETTE_NAMES = [
  'blue',
  'green',
  'yellow',
  'red',
  'purple',
  'teal',
  'orange',
  'gray',
] as const;

// Any integer, negative too, lands on one of the eight.
export function paletteColor(index: number): string {
  const n = Math.trunc(index) || 0;
  return PALETTE[((n % 8) + 8) % 8];
}
