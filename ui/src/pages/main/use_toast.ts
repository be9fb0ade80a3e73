// The one toast of the page: a newer text replaces the one showing.
import { useRef, useState } from 'preact/hooks';
import type { ToastState } from './overlays';

export interface ToastControl {
  toast: ToastState | null;
  show(text: string, error?: boolean): void;
  done(): void;
}

export function useToast(): ToastControl {
  const [toast, setToast] = useState<ToastState | null>(null);
  const serial = useRef(0);
  return {
    toast,
    show: (text, error = false) => setToast({ text, error, serial: ++serial.current }),
    done: () => setToast(null),
  };
}
