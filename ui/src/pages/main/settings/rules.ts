// The settings view's rules that need no page: number fields, the hotkey
// recorder's combination, the excluded-apps text, the storage figure.
import { clamp, leadingInteger } from '../../../numbers';

export const SECTIONS = [
  'general',
  'sync',
  'ai',
  'records',
  'hotkeys',
  'tags',
  'data',
  'about',
] as const;
export type Section = (typeof SECTIONS)[number];

// The number a field's text stores: its leading integer clamped to the
// range; null when the text has none.
export function numberFieldValue(text: string, min: number, max: number): number | null {
  const n = leadingInteger(text);
  return n === null ? null : clamp(n, min, max);
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// What a key press does to a running recording: cancel it, be ignored (a
// modifier alone), or end it with a combination such as "Ctrl+Alt+KeyQ".
export function recordKey(e: KeyPress): { cancel: true } | { ignore: true } | { combo: string } {
  if (e.key === 'Escape' || e.code === 'Escape') return { cancel: true };
  if (['Control', 'Shift', 'Alt', 'Meta'].some((m) => e.code.startsWith(m)))
    return { ignore: true };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Meta');
  parts.push(e.code);
  return { combo: parts.join('+') };
}

// Key codes (as stored) shown as the keys print them.
const KEY_LABELS: Record<string, string> = {
  Backquote: '`',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

// A stored combination such as "Ctrl+Backquote" or "Ctrl+KeyQ" as the user
// reads it: "Ctrl+`", "Ctrl+Q". The stored value stays as it is.
export function hotkeyLabel(combo: string): string {
  return combo
    .split('+')
    .map((part) => {
      if (KEY_LABELS[part]) return KEY_LABELS[part];
      const key = /^Key([A-Z])$/.exec(part) ?? /^Digit(\d)$/.exec(part);
      if (key) return key[1];
      const pad = /^Numpad(\d)$/.exec(part);
      return pad ? `Num ${pad[1]}` : part;
    })
    .join('+');
}

// The stored JSON array of `excluded_apps` as one name per line; an
// unreadable text shows as empty.
export function appsToText(stored: string | undefined): string {
  try {
    const list: unknown = JSON.parse(stored ?? '[]');
    if (!Array.isArray(list)) return '';
    return list.filter((x) => typeof x === 'string').join('\n');
  } catch {
    return '';
  }
}

export function textToApps(text: string): string {
  const names = text
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  return JSON.stringify(names);
}

export function usageMb(dbBytes: number, imagesBytes: number): string {
  return `${((dbBytes + imagesBytes) / 1048576).toFixed(2)} MB`;
}

// A setting shown as a switch: on unless it says "false".
export const onUnlessFalse = (value: string | undefined) => value !== 'false';
