// The window header (the drag region, with the window's three buttons) and
// the invisible edges that hand a resize to the window manager: `main` has no
// decorations of the window manager's own.
import type { Invoke } from '../../bridge';
import type { Lang } from '../../texts';
import { useInvoke, useTexts } from './page_context';

const BUTTON_TIPS: Record<Lang, [string, string, string, string]> = {
  en: ['Minimize', 'Maximize', 'Restore', 'Close'],
  zh: ['最小化', '最大化', '还原', '关闭'],
  de: ['Minimieren', 'Maximieren', 'Wiederherstellen', 'Schließen'],
  ja: ['最小化', '最大化', '元に戻す', '閉じる'],
  es: ['Minimizar', 'Maximizar', 'Restaurar', 'Cerrar'],
};

// On macOS the system draws the window buttons over the header's left end.
export function systemDrawsButtons(nav: Pick<Navigator, 'userAgent' | 'maxTouchPoints'>): boolean {
  return nav.userAgent.includes('Macintosh') && (nav.maxTouchPoints ?? 0) < 2;
}

const ignore = () => {};

type WindowButtonCommand =
  'shell:window_minimize' | 'shell:window_toggle_maximize' | 'shell:window_close';

function onHeaderPress(invoke: Invoke, event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('button')) return;
  // For the next moments the core keeps `main` up when the drag takes its focus.
  invoke('note_drag_start').catch(ignore);
  invoke('shell:window_start_drag').catch(ignore);
}

export function WindowHeader({ maximized }: { maximized: boolean }) {
  const texts = useTexts();
  const invoke = useInvoke();
  const mac = systemDrawsButtons(navigator);
  const [minimize, maximize, restore, close] = BUTTON_TIPS[texts.getLang()];
  // Tooltip, shell facility, icon, extra class.
  const buttons: [string, WindowButtonCommand, string, string][] = [
    [minimize, 'shell:window_minimize', 'M1 5h8', ''],
    maximized
      ? [restore, 'shell:window_toggle_maximize', 'M1.5 3.5h5v5h-5zM3.5 3.5v-2h5v5h-2', '']
      : [maximize, 'shell:window_toggle_maximize', 'M1.5 1.5h7v7h-7z', ''],
    [close, 'shell:window_close', 'M1.5 1.5l7 7M8.5 1.5l-7 7', 'tv-winbtn-close'],
  ];
  return (
    <header
      class={mac ? 'tv-header tv-header-mac' : 'tv-header'}
      onMouseDown={(e) => onHeaderPress(invoke, e)}
    >
      <span class="tv-header-title">Tavrin</span>
      {!mac && (
        <div class="tv-header-buttons">
          {buttons.map(([tip, cmd, path, extra]) => (
            <button
              type="button"
              key={cmd}
              class={`tv-winbtn ${extra}`}
              title={tip}
              aria-label={tip}
              onClick={() => invoke(cmd).catch(ignore)}
            >
              <svg viewBox="0 0 10 10" aria-hidden="true">
                <path d={path} />
              </svg>
            </button>
          ))}
        </div>
      )}
    </header>
  );
}

const EDGES = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'] as const;

export function ResizeEdges() {
  const invoke = useInvoke();
  return (
    <>
      {EDGES.map((edge) => (
        <div
          key={edge}
          class={`tv-edge tv-edge-${edge}`}
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            // The window manager's resize takes the focus as a drag does.
            invoke('note_drag_start').catch(ignore);
            invoke('shell:window_start_resize', { edge }).catch(ignore);
          }}
        />
      ))}
    </>
  );
}
