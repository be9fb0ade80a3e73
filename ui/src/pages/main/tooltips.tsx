// The main page's tooltips, drawn by the page from its controls' `title`:
// placed beside the control, never over it, over another popup that is open
// or outside the window, and gone at the first press of a key or a button.
// The shell keeps the web view's own tooltips off for this page, whose place
// at the pointer covered the control or the panel it had just opened.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const GAP = 6;
const MARGIN = 4;
// As long as the desktop's own tooltips wait.
export const TIP_DELAY_MS = 500;
// What the page opens over its content: a tooltip stays off these.
const POPUPS = '.tv-menu, .tv-submenu, .tv-filter-panel, .tv-picker, .kit-select-list, .tv-dialog';

const overlaps = (a: Box, b: Box) =>
  a.left < b.left + b.width &&
  b.left < a.left + a.width &&
  a.top < b.top + b.height &&
  b.top < a.top + a.height;

// Where a tip of `size` goes for `control`: below it, else above, else to its
// left or right, the first place inside the window that covers none of the
// open popups; null when there is none.
export function placeTip(
  control: Box,
  size: { width: number; height: number },
  popups: readonly Box[],
  view: { width: number; height: number },
): { left: number; top: number } | null {
  const clamp = (v: number, max: number) => Math.max(MARGIN, Math.min(v, max - MARGIN));
  const centredX = clamp(control.left + (control.width - size.width) / 2, view.width - size.width);
  const centredY = clamp(
    control.top + (control.height - size.height) / 2,
    view.height - size.height,
  );
  const places = [
    { left: centredX, top: control.top + control.height + GAP },
    { left: centredX, top: control.top - size.height - GAP },
    { left: control.left - size.width - GAP, top: centredY },
    { left: control.left + control.width + GAP, top: centredY },
  ];
  for (const place of places) {
    const tip = { ...place, ...size };
    const inside =
      tip.left >= 0 &&
      tip.top >= 0 &&
      tip.left + tip.width <= view.width &&
      tip.top + tip.height <= view.height;
    if (inside && !overlaps(tip, control) && !popups.some((p) => overlaps(tip, p))) return place;
  }
  return null;
}

const boxOf = (el: Element): Box => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

export function Tooltips() {
  const [tip, setTip] = useState<{ text: string; control: Element } | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let over: Element | null = null;
    const hide = () => {
      clearTimeout(timer);
      setTip(null);
    };
    const onOver = (e: PointerEvent) => {
      const control = (e.target as Element | null)?.closest?.('[title]') ?? null;
      if (control === over) return;
      over = control;
      hide();
      if (!control || control.tagName === 'IFRAME') return;
      timer = setTimeout(() => {
        const text = control.getAttribute('title');
        // A control whose popup is open says nothing over it.
        if (text && control.isConnected && control.getAttribute('aria-expanded') !== 'true')
          setTip({ text, control });
      }, TIP_DELAY_MS);
    };
    const onPress = () => {
      over = null;
      hide();
    };
    document.addEventListener('pointerover', onOver);
    for (const name of ['pointerdown', 'keydown', 'wheel', 'blur'])
      window.addEventListener(name, onPress, true);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('pointerover', onOver);
      for (const name of ['pointerdown', 'keydown', 'wheel', 'blur'])
        window.removeEventListener(name, onPress, true);
    };
  }, []);

  useLayoutEffect(() => {
    if (!tip || !box.current) return setPlace(null);
    const popups = [...document.querySelectorAll(POPUPS)].map(boxOf);
    const size = { width: box.current.offsetWidth, height: box.current.offsetHeight };
    setPlace(
      placeTip(boxOf(tip.control), size, popups, {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  }, [tip]);

  if (!tip) return null;
  return (
    <div
      ref={box}
      class="tv-tip"
      aria-hidden="true"
      style={
        place
          ? { left: `${place.left}px`, top: `${place.top}px` }
          : { left: '0px', top: '0px', visibility: 'hidden' }
      }
    >
      {tip.text}
    </div>
  );
}
