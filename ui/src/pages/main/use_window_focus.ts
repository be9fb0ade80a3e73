// What the window's focus does to the page: each time it comes, the list is
// loaded again and the search field takes the keys.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { focusOpenDialog } from './overlays';

export function useWindowFocus(
  reload: () => void,
  searchRef: RefObject<HTMLInputElement | null>,
): void {
  useEffect(() => {
    // A press in the page since the window last lost the focus: the window
    // may learn of its focus only after a click that came right after the
    // show, and the clicked row then stays the target of the keys.
    let pressedSinceBlur = false;
    const onPress = () => (pressedSinceBlur = true);
    const onBlur = () => (pressedSinceBlur = false);
    const onFocus = () => {
      reload();
      // A dialog left open keeps the focus: keys typed now belong to it.
      if (focusOpenDialog() || pressedSinceBlur) return;
      searchRef.current?.focus();
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, []);
}
