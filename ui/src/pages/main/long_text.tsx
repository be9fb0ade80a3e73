// The detail panel's text, drawn piece by piece: a text of a megabyte laid
// out whole takes the browser more than a second, so the panel draws the
// first piece at once and each next one as the reader scrolls near it.
// Copy, paste and the model actions go through the entry's id and take the
// whole text from the core, whatever the panel has drawn so far.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { maskSensitive } from '../../mask';

// Far more than a screenful of the panel, and little enough to lay out
// within a frame.
export const PIECE_CHARS = 16_384;
// How far below the visible part the next piece is drawn.
const AHEAD_PX = 800;

// The text cut into pieces of about `size` characters, each ending at a
// line break or a space where there is one in its last half: what masking
// looks for (addresses and digit runs) holds no white space, so a piece
// masked on its own reads as the whole text masked.
export function textPieces(text: string, size = PIECE_CHARS): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (text.length - at > size) {
    let end = at + size;
    // Looked for in the piece's second half only: a text without white space
    // is not searched back to its start for every piece.
    const mid = at + Math.floor(size / 2);
    const half = text.slice(mid, end);
    const space = Math.max(half.lastIndexOf('\n'), half.lastIndexOf(' '));
    if (space >= 0) end = mid + space + 1;
    pieces.push(text.slice(at, end));
    at = end;
  }
  pieces.push(text.slice(at));
  return pieces;
}

export function LongText({ text, masking }: { text: string; masking: boolean }) {
  const pieces = useMemo(() => textPieces(text), [text]);
  const [drawn, setDrawn] = useState(1);
  const end = useRef<HTMLDivElement>(null);
  // Each piece is masked once, when it is first drawn.
  const masked = useMemo(() => new Map<number, string>(), [pieces, masking]);

  useEffect(() => {
    if (drawn >= pieces.length || !end.current) return;
    const scroller = end.current.closest('.tv-panel-body');
    const watch = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) setDrawn((n) => Math.min(pieces.length, n + 1));
      },
      { root: scroller, rootMargin: `0px 0px ${AHEAD_PX}px 0px` },
    );
    watch.observe(end.current);
    return () => watch.disconnect();
  }, [drawn, pieces]);

  const shown = (i: number) => {
    if (!masking) return pieces[i];
    let piece = masked.get(i);
    if (piece === undefined) {
      piece = maskSensitive(pieces[i]);
      masked.set(i, piece);
    }
    return piece;
  };
  return (
    <div class="tv-panel-text">
      {pieces.slice(0, drawn).map((_, i) => shown(i))}
      {drawn < pieces.length && <div ref={end} class="tv-panel-more" aria-hidden="true" />}
    </div>
  );
}
