// The leading decimal integer of a text: an optional sign and the digits after
// it ("12abc" reads 12, "3.9" reads 3); null when the text has none.
export function leadingInteger(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1], 10) : null;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}
