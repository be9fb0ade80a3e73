// The tray-menu page: the menu in the user's language, its size reported to
// the core (which is also the page's heartbeat), and a short fade on closing.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import { TrayMenu, type TrayMenuItem } from '../../kit/tray_menu';
import { isLang, pageTexts, type Lang } from '../../texts';
import type { ThemeController } from '../../theme';

export const MENU_WIDTH = 210;
const FADE_MS = 100;

// The language of the labels: one of the pages' languages as it is, any
// other Chinese code as Chinese, everything else English.
export function trayLang(code: string): Lang {
  if (isLang(code)) return code;
  return code.startsWith('zh') ? 'zh' : 'en';
}

function itemsFor(t: (key: string) => string): TrayMenuItem[] {
  return [
    { action: 'show', label: t('tray.show') },
    { action: 'reset_pos', label: t('tray.reset_pos') },
    { separator: true },
    { action: 'prefs', label: t('tray.prefs') },
    { separator: true },
    { action: 'quit', label: t('tray.quit') },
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
  // Takes the theme setting: "light" or "dark", else the system appearance.
  theme?: ThemeController;
}) {
  const { invoke, listen, theme } = props;
  const [lang, setLang] = useState<Lang>('en');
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
        lang = (await invoke('get_setting', { key: 'lang' })) ?? '';
      } catch {
        lang = '';
      }
      document.title = 'TavrinTrayMenu';
      setLang(trayLang(lang));
    };
    // The menu is shown without a load of its own: it takes a new theme when told.
    const readTheme = async () => {
      if (!theme) return;
      let pref: string | null;
      try {
        pref = await invoke('get_setting', { key: 'theme' });
      } catch {
        pref = null;
      }
      theme.setPref(pref === 'light' || pref === 'dark' ? pref : 'system');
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
    // A shown menu holds the keyboard in its box: a screen reader names the
    // menu, and the arrows reach its items.
    const onFocus = () => root.current?.focus();

    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(report);
    if (root.current) observer?.observe(root.current);
    window.__tvTrayFit = report;
    window.addEventListener('blur', close);
    window.addEventListener('focus', onFocus);
    document.addEventListener('keydown', onKey);
    const stop = listen('tray-lang-changed', () => void readLang());
    const stopChanges = listen('settings-changed', (payload) => {
      if ((payload as { key?: unknown } | null)?.key === 'theme') void readTheme();
    });
    invoke('shell:window_hide').catch(() => {});
    void readLang();
    void readTheme();
    return () => {
      observer?.disconnect();
      delete window.__tvTrayFit;
      window.removeEventListener('blur', close);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('keydown', onKey);
      stop();
      stopChanges();
    };
  }, []);

  const texts = useMemo(() => {
    const service = pageTexts();
    service.setLang(lang);
    return service;
  }, [lang]);
  const t = (key: string) => texts.t(key);
  return (
    <div class={fading ? 'tray-root tray-fading' : 'tray-root'}>
      <TrayMenu
        rootRef={root}
        items={itemsFor(t)}
        label={t('tray.menu')}
        width={MENU_WIDTH}
        onAction={(action) => invoke('tray_menu_action', { action }).catch(() => {})}
      />
    </div>
  );
}
