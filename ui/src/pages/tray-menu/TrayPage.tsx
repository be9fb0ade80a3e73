// The tray-menu page: the menu in the user's language, its size reported to
// the core (which is also the page's heartbeat), and a short fade on closing.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import { TrayMenu, type TrayMenuItem } from '../../kit/tray-menu';

export const MENU_WIDTH = 210;
const FADE_MS = 100;

const LABELS = {
  en: {
    menu: 'Tray menu',
    show: 'Open List',
    reset_pos: 'Reset Position',
    prefs: 'Preferences...',
    quit: 'Quit',
  },
  zh: {
    menu: '菜单',
    show: '打开列表',
    reset_pos: '复位窗口位置',
    prefs: '首选项...',
    quit: '退出',
  },
};

function itemsFor(labels: (typeof LABELS)['en']): TrayMenuItem[] {
  return [
    { action: 'show', label: labels.show },
    { action: 'reset_pos', label: labels.reset_pos },
    { separator: true },
    { action: 'prefs', label: labels.prefs },
    { separator: true },
    { action: 'quit', label: labels.quit },
  ];
}

// The height the core gets: the root's scroll height rounded up, plus 2.
export function reportedHeight(root: HTMLElement): number {
  return Math.ceil(Math.max(root.scrollHeight, root.getBoundingClientRect().height)) + 2;
}

declare global {
  interface Window {
    __tvTrayFit?: () => void;
  }
}

export function TrayPage(props: {
  invoke: Invoke;
  listen: (event: string, callback: (payload: unknown) => void) => () => void;
}) {
  const { invoke, listen } = props;
  const [zh, setZh] = useState(false);
  const [fading, setFading] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const closing = useRef(false);

  useEffect(() => {
    const report = () => {
      if (!root.current) return;
      invoke('resize_tray_menu', { width: MENU_WIDTH, height: reportedHeight(root.current) }).catch(
        () => {},
      );
    };
    const readLang = async () => {
      let lang: string;
      try {
        lang = (await invoke<string | null>('get_setting', { key: 'lang' })) ?? '';
      } catch {
        lang = '';
      }
      document.title = 'TavrinTrayMenu';
      setZh((lang || 'en').startsWith('zh'));
    };
    const close = () => {
      if (closing.current) return;
      closing.current = true;
      setFading(true);
      setTimeout(() => {
        setFading(false);
        closing.current = false;
        invoke('shell:window_hide').catch(() => {});
      }, FADE_MS);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };

    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(report);
    if (root.current) observer?.observe(root.current);
    window.__tvTrayFit = report;
    window.addEventListener('blur', close);
    document.addEventListener('keydown', onKey);
    const stop = listen('tray-lang-changed', () => void readLang());
    invoke('shell:window_hide').catch(() => {});
    void readLang();
    return () => {
      observer?.disconnect();
      delete window.__tvTrayFit;
      window.removeEventListener('blur', close);
      document.removeEventListener('keydown', onKey);
      stop();
    };
  }, []);

  const labels = zh ? LABELS.zh : LABELS.en;
  return (
    <div class={fading ? 'tray-root tray-fading' : 'tray-root'}>
      <TrayMenu
        rootRef={root}
        items={itemsFor(labels)}
        label={labels.menu}
        width={MENU_WIDTH}
        onAction={(action) => invoke('tray_menu_action', { action }).catch(() => {})}
      />
    </div>
  );
}
