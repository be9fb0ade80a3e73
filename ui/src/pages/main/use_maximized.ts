// Whether the window is maximized, read again at each resize: the header's
// button and the resize edges follow it.
import { useEffect, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';

export function useMaximized(invoke: Invoke): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () =>
      invoke('shell:window_is_maximized')
        .then((m) => setMaximized(m === true))
        .catch(() => {});
    window.addEventListener('resize', read);
    void read();
    return () => window.removeEventListener('resize', read);
  }, []);
  return maximized;
}
