// The list's current clip as the arrows and clicks move it, with the list's
// scroll that keeps it in view. The clip is remembered by id, so a list load
// cannot move it onto another clip.
import type { RefObject } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { ClipDto } from '../../records';
import { blockTop } from './clip_list';
import { type Blocks, ROW_HEIGHT, stepIndex } from './list';

export interface ListCursor {
  currentId: number | null;
  scrollRef: RefObject<HTMLDivElement | null>;
  pinnedRef: RefObject<HTMLDivElement | null>;
  historyRef: RefObject<HTMLDivElement | null>;
  pointAt(id: number): void;
  // Forgets the current clip and scrolls to the top, for a list that changed what it shows.
  reset(): void;
  // One step through the shown clips from the clip `from` (the current one
  // unless given), scrolled into view; the clip stepped to, if any.
  step(
    filtered: readonly ClipDto[],
    blocks: Blocks,
    by: 1 | -1,
    from?: number | null,
  ): ClipDto | null;
}

export function useListCursor(): ListCursor {
  const [currentId, setCurrentId] = useState<number | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const pinnedRef = useRef<HTMLDivElement>(null);
  const historyRef = useRef<HTMLDivElement>(null);
  return {
    currentId,
    scrollRef,
    pinnedRef,
    historyRef,
    pointAt: setCurrentId,
    reset() {
      setCurrentId(null);
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
    },
    step(filtered, blocks, by, from = currentId) {
      if (filtered.length === 0) return null;
      const at = from === null ? -1 : filtered.findIndex((c) => c.id === from);
      const next = filtered[stepIndex(at, by, filtered.length)];
      setCurrentId(next.id);
      const box = scrollRef.current;
      if (!box) return next;
      const [block, ref] = next.pinned ? [blocks.pinned, pinnedRef] : [blocks.history, historyRef];
      const top = blockTop(box, ref.current) + block.indexOf(next) * ROW_HEIGHT;
      // A pinned row that shows with the list at its top keeps the list there,
      // section title and all; any other row scrolls to the top of the view.
      box.scrollTop = next.pinned && top + ROW_HEIGHT <= box.clientHeight ? 0 : top;
      return next;
    },
  };
}
