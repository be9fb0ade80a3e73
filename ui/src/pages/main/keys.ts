// The page's keyboard map as one pure decision: a key with its modifiers, where
// it came from and what is open → what the page does.
import type { PasteMode } from '../../records';

export interface KeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
  // The search field, another text field or tick box, a control of the context
  // menu, the tag filter or the detail panel's tag row, or anything else.
  from: 'search' | 'field' | 'control' | 'other';
}

export interface PageState {
  dialogOpen: boolean;
  settingsOpen: boolean;
  recording: boolean;
  filterOpen: boolean;
  pickerOpen: boolean;
  menuOpen: boolean;
  selection: number;
  // Text is selected in the page (the detail panel's text, say).
  textSelected?: boolean;
}

export type KeyAction =
  | { do: 'close-settings' }
  | { do: 'close-filter' }
  | { do: 'close-picker' }
  | { do: 'close-menu' }
  | { do: 'hide' }
  | { do: 'paste'; mode: PasteMode }
  | { do: 'merge-copy' }
  | { do: 'copy-current' }
  | { do: 'move'; by: 1 | -1 }
  | { do: 'delete' }
  | { do: 'focus-search' }
  | { do: 'open-menu' };

export interface KeyDecision {
  action: KeyAction | null;
  // The browser's own action is suppressed.
  prevent: boolean;
}

const nothing: KeyDecision = { action: null, prevent: false };
const handled = (action: KeyAction): KeyDecision => ({ action, prevent: true });
const open = (action: KeyAction): KeyDecision => ({ action, prevent: false });

// Enter alone, Shift+Enter, Control+Enter; never with Alt or Command.
function enterMode(k: KeyPress): PasteMode | null {
  if (k.key !== 'Enter' || k.alt || k.meta) return null;
  if (k.ctrl && k.shift) return null;
  if (k.shift) return 'text';
  if (k.ctrl) return 'image';
  return 'original';
}

export function decideKey(k: KeyPress, s: PageState): KeyDecision {
  if (s.dialogOpen) return nothing;
  if (s.settingsOpen) {
    return k.key === 'Escape' && !s.recording ? open({ do: 'close-settings' }) : nothing;
  }
  // Inside the menu and the tag controls the keys work those controls.
  if (k.from === 'control' && k.key !== 'Escape') return nothing;
  if (k.key === 'Escape') {
    if (s.filterOpen) return open({ do: 'close-filter' });
    if (s.pickerOpen) return open({ do: 'close-picker' });
    if (s.menuOpen) return open({ do: 'close-menu' });
    return open({ do: 'hide' });
  }
  // The keyboard's menu key, as a right click on the current clip.
  if ((k.key === 'ContextMenu' || (k.key === 'F10' && k.shift)) && k.from !== 'field') {
    return handled({ do: 'open-menu' });
  }
  if (k.from !== 'other') {
    const mode = enterMode(k);
    // The search field takes all three paste modes; other fields plain Enter only.
    if (mode && (k.from === 'search' || mode === 'original')) {
      return handled({ do: 'paste', mode });
    }
    return nothing;
  }
  if (k.ctrl && !k.shift && !k.alt && (k.key === 'c' || k.key === 'C')) {
    // Selected text is copied as the browser copies it, as in every editor.
    if (s.textSelected) return nothing;
    return handled(s.selection > 0 ? { do: 'merge-copy' } : { do: 'copy-current' });
  }
  const mode = enterMode(k);
  if (mode) return handled({ do: 'paste', mode });
  if (k.key === 'ArrowDown') return handled({ do: 'move', by: 1 });
  if (k.key === 'ArrowUp') return handled({ do: 'move', by: -1 });
  if (k.key === 'Delete') return open({ do: 'delete' });
  if ([...k.key].length === 1 && !k.ctrl && !k.meta && !k.alt) {
    return open({ do: 'focus-search' });
  }
  return nothing;
}
