// Where the context menu, its submenus and the toast go, and how long a toast stays.

export const MENU_WIDTH = 150;
const MENU_MARGIN = 8;
const SUBMENU_WIDTH = 180;
const SUBMENU_ROW = 29;
const SUBMENU_MAX = 280;

// Before the menu is drawn: its left edge at the pointer, but never closer than
// its width to the window's right edge.
export function menuX(pointerX: number, windowWidth: number): number {
  return Math.min(pointerX, windowWidth - MENU_WIDTH);
}

// Once drawn: its top kept 8 px inside the window.
export function menuY(y: number, windowHeight: number, menuHeight: number): number {
  return Math.max(MENU_MARGIN, Math.min(y, windowHeight - menuHeight - MENU_MARGIN));
}

export interface Flips {
  left: boolean;
  up: boolean;
}

export interface Rect {
  right: number;
  bottom: number;
}

// A submenu of `rows` entries opened from the entry at `entry`.
export function submenuFlips(
  entry: Rect,
  rows: number,
  windowWidth: number,
  windowHeight: number,
): Flips {
  const height = Math.min(SUBMENU_MAX, rows * SUBMENU_ROW + 10);
  return {
    left: entry.right + SUBMENU_WIDTH > windowWidth,
    up: entry.bottom + height > windowHeight - MENU_MARGIN,
  };
}

// Long enough to read: 90 ms a character, between 2 and 6 seconds.
export function toastDuration(text: string): number {
  return Math.min(6000, Math.max(2000, 90 * [...text].length));
}
