// The list's current clip as the arrows and clicks move it, with the list's
// scroll that keeps it in view. The clip is remembered by id, so a list load
// cannot move it onto another clip.
import type { RefObject } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { ClipDto } from '../../records';
import { historyTop } from './clip_list';
import { type Blocks, ROW_HEIGHT, stepIndex } from './list';

export interface ListCursor {
  currentId: number | null;
  scrollRef: RefObject<HTMLDivElement | null>;
  historyRef: RefObject<HTMLDivElement | null>;
  pointAt(id: number): void;
  // Forgets the current clip and scrolls to the top, for a list that changed what it shows.
  reset(): void;
  // One step through the shown clips, scrolled into view; the clip stepped to, if any.
  step(filtered: readonly ClipDto[], blocks: Blocks, by: 1 | -1): ClipDto | null;
}

export function useListCursor(): ListCursor {
  const [currentId, setCurrentId] = useState<number | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const historyRef = useRef<HTMLDivElement>(null);
  return {
    currentId,
    scrollRef,
    historyRef,
    pointAt: setCurrentId,
    reset() {
      setCurrentId(null);
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
    },
    step(filtered, blocks, by) {
      if (filtered.length === 0) return null;
      const at = currentId === null ? -1 : filtered.findIndex((c) => c.id === currentId);
      const next = filtered[stepIndex(at, by, filtered.length)];
      setCurrentId(next.id);
      const box = scrollRef.current;
      if (!box) return next;
      if (next.pinned) {
        box.scrollTop = 0;
      } else {
        const position = blocks.history.indexOf(next);
        box.scrollTop = historyTop(box, historyRef.current) + position * ROW_HEIGHT;
      }
      return next;
    },
  };
}
