// The page's modal questions as promises: the dialog stays until it is answered.
import { useState } from 'preact/hooks';
import type { DialogState } from './overlays';

export interface Dialogs {
  dialog: DialogState | null;
  confirm(question: string): Promise<boolean>;
  // The typed text, or null when cancelled.
  prompt(message: string, initial: string): Promise<string | null>;
}

export function useDialogs(): Dialogs {
  const [dialog, setDialog] = useState<DialogState | null>(null);
  return {
    dialog,
    confirm: (question) =>
      new Promise<boolean>((resolve) =>
        setDialog({
          kind: 'confirm',
          question,
          answer: (ok) => {
            setDialog(null);
            resolve(ok);
          },
        }),
      ),
    prompt: (message, initial) =>
      new Promise<string | null>((resolve) =>
        setDialog({
          kind: 'prompt',
          message,
          initial,
          answer: (text) => {
            setDialog(null);
            resolve(text);
          },
        }),
      ),
  };
}
