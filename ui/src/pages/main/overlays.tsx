// What shows over the list: the toast, the confirm and prompt dialogs, the selection bar.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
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
  if (!toast) return null;
  return (
    <div class={toast.error ? 'tv-toast is-error' : 'tv-toast'} role="status">
      {toast.text}
    </div>
  );
}

export type DialogState =
  | { kind: 'confirm'; question: string; answer(ok: boolean): void }
  | { kind: 'prompt'; message: string; initial: string; answer(text: string | null): void };

function onDialogKey(event: KeyboardEvent, cancel: () => void) {
  if (event.key !== 'Escape') return;
  event.preventDefault();
  cancel();
}

export function Dialog({ dialog }: { dialog: DialogState }) {
  const texts = useTexts();
  const okRef = useRef<HTMLButtonElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(dialog.kind === 'prompt' ? dialog.initial : '');
  useLayoutEffect(() => {
    if (dialog.kind === 'prompt') {
      fieldRef.current?.focus();
      fieldRef.current?.select();
    } else {
      okRef.current?.focus();
    }
  }, [dialog]);
  const cancel = () => (dialog.kind === 'confirm' ? dialog.answer(false) : dialog.answer(null));
  const ok = () => (dialog.kind === 'confirm' ? dialog.answer(true) : dialog.answer(text));
  return (
    <div class="tv-veil" onClick={(e) => e.stopPropagation()}>
      <div
        class="tv-dialog"
        role="dialog"
        aria-modal="true"
        onKeyDown={(e) => onDialogKey(e, cancel)}
      >
        <div class="tv-dialog-title">
          {dialog.kind === 'confirm' ? dialog.question : dialog.message}
        </div>
        {dialog.kind === 'prompt' && (
          <input
            ref={fieldRef}
            type="text"
            class="tv-field"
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
  return (
    <div class="tv-selbar">
      <span class="tv-selbar-count">{texts.t('selbar.count', { n: props.count })}</span>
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
