// The window's hides and the shows after them, as the page learns of them:
// the document's visibility tells both, and a focus gain or a key tells of a
// show whose visibility news is still on its way. Each show after a hide is
// told once; a focus gain while shown (back from a dialog) tells nothing.
import { useEffect, useRef } from 'preact/hooks';

export function useShows(onHide: () => void, onShow: () => void): () => void {
  const latest = useRef({ onHide, onShow });
  latest.current = { onHide, onShow };
  // The window is made hidden and its page loads before the first show (the
  // web view may call itself visible until it was first shown).
  const hidden = useRef(true);
  const shown = useRef(() => {
    if (!hidden.current) return;
    hidden.current = false;
    latest.current.onShow();
  });

  useEffect(() => {
    const onVisibility = () => {
      if (!document.hidden) return shown.current();
      if (hidden.current) return;
      hidden.current = true;
      latest.current.onHide();
    };
    const onFocus = () => shown.current();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', onFocus);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
  return shown.current;
}
