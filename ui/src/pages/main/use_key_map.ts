// The keyboard map at work: every key pressed in the page is decided against
// what is open, and the decided action run.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { decideKey, type KeyAction, type KeyPress, type PageState } from './keys';

function keyOrigin(target: EventTarget | null, search: HTMLInputElement | null): KeyPress['from'] {
  if (target && target === search) return 'search';
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return 'field';
  if (target instanceof Element && target.closest('.tv-menu, .tv-filter, .tv-panel-tags')) {
    return 'control';
  }
  return 'other';
}

export function useKeyMap(
  searchRef: RefObject<HTMLInputElement | null>,
  state: Omit<PageState, 'textSelected'>,
  run: (action: KeyAction) => void,
): void {
  const handler = useRef<(event: KeyboardEvent) => void>(() => {});
  handler.current = (event) => {
    const decision = decideKey(
      {
        key: event.key,
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        alt: event.altKey,
        meta: event.metaKey,
        from: keyOrigin(event.target, searchRef.current),
      },
      { ...state, textSelected: (window.getSelection()?.toString() ?? '') !== '' },
    );
    if (!decision.action) return;
    if (decision.prevent) event.preventDefault();
    run(decision.action);
  };
  useEffect(() => {
    // Keys pressed while nothing has the focus go to the document, not to the page's root.
    const onKey = (event: KeyboardEvent) => handler.current(event);
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}
