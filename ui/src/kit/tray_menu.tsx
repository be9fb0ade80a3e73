// The tray icon's menu drawn as a page: one row per item, a thin line per
// separator. The container is `width` px wide (292 unless the page says).
import type { Ref } from 'preact';
import './tray_menu.css';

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
      style={{ width: `${width}px` }}
    >
      {items.map((item, index) =>
        'separator' in item ? (
          <div key={`sep-${index}`} class="tv-tray-sep" role="separator" />
        ) : (
          <button
            key={item.action}
            type="button"
            role="menuitem"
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
