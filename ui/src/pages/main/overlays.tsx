// What shows over the list: the toast, the confirm and prompt dialogs, the selection bar.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useTexts } from './page_context';
import { toastDuration } from './placement';

export interface ToastState {
  text: string;
  error: boolean;
  // Tells two equal texts shown one after the other apart.
  serial: number;
}

export function Toast({ toast, onDone }: { toast: ToastState | null; onDone(): void }) {
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(onDone, toastDuration(toast.text));
    return () => clearTimeout(timer);
  }, [toast?.serial]);
  // The live regions stay in the page, so a screen reader hears each text put
  // into them: an error at once, the others when it is done speaking.
  return (
    <>
      <div role="status" aria-live="polite">
        {toast && !toast.error && (
          <div key={toast.serial} class="tv-toast">
            {toast.text}
          </div>
        )}
      </div>
      <div role="alert" aria-live="assertive">
        {toast && toast.error && (
          <div key={toast.serial} class="tv-toast is-error">
            {toast.text}
          </div>
        )}
      </div>
    </>
  );
}

export type DialogState =
  | { kind: 'confirm'; question: string; answer(ok: boolean): void }
  | { kind: 'prompt'; message: string; initial: string; answer(text: string | null): void };

// The keys held down now. A dialog opened by a key press (Enter in a field,
// Delete) must not be answered by that press: not by the rest of it that
// reaches the dialog's focused button, nor by its repeats while held.
const held = new Set<string>();
const keyId = (event: KeyboardEvent) => event.code || event.key;
window.addEventListener('keydown', (event) => held.add(keyId(event)), true);
window.addEventListener('keyup', (event) => held.delete(keyId(event)), true);
// Keys let go while the window had no focus are never heard.
window.addEventListener('blur', () => held.clear());

// Stops the key events of presses that began before the dialog opened.
function keysOfBefore(): {
  onKeyDownCapture(event: KeyboardEvent): void;
  onKeyPressCapture(event: KeyboardEvent): void;
  onKeyUpCapture(event: KeyboardEvent): void;
} {
  const before = new Set(held);
  // A key press that began in the dialog: what follows it is the dialog's.
  let own = false;
  const stop = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopPropagation();
  };
  return {
    onKeyDownCapture(event) {
      if (before.has(keyId(event))) return stop(event);
      own = true;
    },
    // The character of the opening press comes after the dialog took the focus.
    onKeyPressCapture(event) {
      if (!own) stop(event);
    },
    onKeyUpCapture(event) {
      if (before.delete(keyId(event)) && !own) stop(event);
    },
  };
}

// The controls that Tab moves between inside a dialog.
function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>('input, button, [tabindex]')].filter(
    (el) => !el.hasAttribute('disabled') && el.tabIndex >= 0,
  );
}

// A modal dialog finishes every key pressed in it: the page's keyboard map
// behind never sees one, not even after the dialog closed on it (the page may
// have redrawn without the dialog before the key reaches the document). Tab
// goes round the dialog's own controls.
function onDialogKey(event: KeyboardEvent, cancel: () => void) {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    cancel();
    return;
  }
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const list = focusables(event.currentTarget as HTMLElement);
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey
    ? at <= 0
      ? list.length - 1
      : at - 1
    : at < 0 || at === list.length - 1
      ? 0
      : at + 1;
  event.preventDefault();
  list[next].focus();
}

// The control that takes the focus when a dialog opens or its window is shown again.
export function focusOpenDialog(): boolean {
  const box = document.querySelector<HTMLElement>('[role="dialog"][aria-modal="true"]');
  if (!box) return false;
  if (!box.contains(document.activeElement)) {
    const start = box.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(box)[0] ?? box;
    start.focus();
  }
  return true;
}

export function Dialog({ dialog }: { dialog: DialogState }) {
  const texts = useTexts();
  const okRef = useRef<HTMLButtonElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const [text, setText] = useState(dialog.kind === 'prompt' ? dialog.initial : '');
  const stale = useMemo(keysOfBefore, [dialog]);
  useLayoutEffect(() => {
    // Where the focus was, to return it there once the dialog is gone.
    const before = document.activeElement as HTMLElement | null;
    if (dialog.kind === 'prompt') {
      fieldRef.current?.focus();
      fieldRef.current?.select();
    } else {
      okRef.current?.focus();
    }
    return () => {
      if (before?.isConnected && before !== document.body) before.focus();
    };
  }, [dialog]);
  const cancel = () => (dialog.kind === 'confirm' ? dialog.answer(false) : dialog.answer(null));
  const ok = () => (dialog.kind === 'confirm' ? dialog.answer(true) : dialog.answer(text));
  return (
    <div
      class="tv-veil"
      onClick={(e) => e.stopPropagation()}
      // A press on the veil leaves the focus in the dialog, so Escape still cancels.
      onMouseDown={(e) => e.target === e.currentTarget && e.preventDefault()}
    >
      <div
        class="tv-dialog"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-labelledby={titleId}
        {...stale}
        onKeyDown={(e) => onDialogKey(e, cancel)}
      >
        <div class="tv-dialog-title" id={titleId}>
          {dialog.kind === 'confirm' ? dialog.question : dialog.message}
        </div>
        {dialog.kind === 'prompt' && (
          <input
            ref={fieldRef}
            type="text"
            class="tv-field"
            data-autofocus
            aria-labelledby={titleId}
            value={text}
            onInput={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              ok();
            }}
          />
        )}
        <div class="tv-dialog-buttons">
          <button type="button" class="tv-btn" onClick={cancel}>
            {texts.t('dlg.cancel')}
          </button>
          <button
            ref={okRef}
            type="button"
            data-autofocus={dialog.kind === 'confirm' ? true : undefined}
            class={dialog.kind === 'confirm' ? 'tv-btn is-danger' : 'tv-btn is-primary'}
            onClick={ok}
          >
            {texts.t('dlg.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}

interface SelectionProps {
  count: number;
  onCopy(): void;
  onSeq(): void;
  onCancel(): void;
}

export function SelectionBar(props: SelectionProps) {
  const texts = useTexts();
  const countId = useId();
  return (
    <div class="tv-selbar" role="toolbar" aria-labelledby={countId}>
      <span class="tv-selbar-count" id={countId}>
        {texts.t('selbar.count', { n: props.count })}
      </span>
      <button type="button" class="tv-btn is-primary" onClick={props.onCopy}>
        {texts.t('selbar.copy')}
      </button>
      <button type="button" class="tv-btn" onClick={props.onSeq}>
        {texts.t('selbar.seq')}
      </button>
      <button type="button" class="tv-btn" onClick={props.onCancel}>
        {texts.t('selbar.cancel')}
      </button>
    </div>
  );
}
