// The tray icon's menu drawn as a page: one row per item, a thin line per
// separator. The container is `width` px wide (292 unless the page says).
// The arrow keys, Home and End move the focus from item to item, as in any
// menu; the menu box itself takes the focus when the window shows.
import type { Ref } from 'preact';
import './tray_menu.css';

// The item the focus goes to from `at` (-1: none) for a key, wrapping
// around; null for any other key.
export function menuStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

function moveFocus(event: KeyboardEvent) {
  const menu = event.currentTarget as HTMLElement;
  const items = [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]')];
  const next = menuStep(
    event.key,
    items.indexOf(document.activeElement as HTMLElement),
    items.length,
  );
  if (next === null) return;
  event.preventDefault();
  items[next].focus();
}

export type TrayMenuItem = { action: string; label: string } | { separator: true };

export function TrayMenu(props: {
  items: TrayMenuItem[];
  label: string;
  width?: number;
  onAction: (action: string) => void;
  rootRef?: Ref<HTMLDivElement>;
}) {
  const { items, label, width = 292, onAction, rootRef } = props;
  return (
    <div
      ref={rootRef}
      class="tv-tray-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      style={{ width: `${width}px` }}
      onKeyDown={moveFocus}
    >
      {items.map((item, index) =>
        'separator' in item ? (
          <div key={`sep-${index}`} class="tv-tray-sep" role="separator" />
        ) : (
          <button
            key={item.action}
            type="button"
            role="menuitem"
            tabIndex={-1}
            class="tv-tray-item"
            onClick={() => onAction(item.action)}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
