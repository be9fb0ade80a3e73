// The theme controller: one preference ("system", "light" or "dark") and the
// class "light" on the root element, which the design tokens switch on. Its
// storage remembers nothing, so a page starts with "system" until it sets the
// preference it read from the settings store.
export const THEME_PREFS = ['system', 'light', 'dark'] as const;
export type ThemePref = (typeof THEME_PREFS)[number];

export function isThemePref(value: unknown): value is ThemePref {
  return typeof value === 'string' && (THEME_PREFS as readonly string[]).includes(value);
}

export interface ThemeController {
  getPref(): ThemePref;
  setPref(pref: string): void;
  subscribe(listener: (pref: ThemePref) => void): () => void;
  isDark(): boolean;
  apply(): void;
  init(): void;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function createThemeController(
  options: { root?: HTMLElement; matchMedia?: (query: string) => MediaQueryList } = {},
): ThemeController {
  const root = options.root ?? document.documentElement;
  const query = (() => {
    try {
      return (options.matchMedia ?? window.matchMedia?.bind(window))?.(DARK_QUERY);
    } catch {
      return undefined;
    }
  })();
  let pref: ThemePref = 'system';
  let following = false;
  const listeners = new Set<(pref: ThemePref) => void>();
  const notify = () => {
    for (const listener of [...listeners]) listener(pref);
  };

  const controller: ThemeController = {
    getPref: () => pref,
    setPref(next) {
      if (!isThemePref(next)) return;
      pref = next;
      notify();
      controller.apply();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    // Without an answer from the system, dark.
    isDark: () => pref === 'dark' || (pref === 'system' && (query ? query.matches : true)),
    apply() {
      root.classList.toggle('light', !controller.isDark());
    },
    init() {
      controller.apply();
      if (following || !query) return;
      following = true;
      query.addEventListener?.('change', () => {
        if (pref !== 'system') return;
        controller.apply();
        notify();
      });
    },
  };
  return controller;
}
