// The page's copy of the settings, read at the start together with the stored
// theme and language, which take effect at once; a language change redraws
// the page.
import { type StateUpdater, type Dispatch, useEffect, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { TextService } from '../../texts';
import type { ThemeController } from '../../theme';
import type { Settings } from './settings_slot';

export function usePageSettings(
  invoke: Invoke,
  texts: TextService,
  theme: ThemeController,
): [Settings, Dispatch<StateUpdater<Settings>>] {
  const [, setLang] = useState(texts.getLang());
  const [settings, setSettings] = useState<Settings>({});
  useEffect(() => {
    const stop = texts.subscribe((lang) => setLang(lang));
    (async () => {
      try {
        setSettings(await invoke('get_settings'));
      } catch {
        // start-up reads ignore failures
      }
      try {
        const pref = await invoke('get_setting', { key: 'theme' });
        if (pref === 'light' || pref === 'dark') theme.setPref(pref);
      } catch {
        // as above
      }
      try {
        const lang = await invoke('get_setting', { key: 'lang' });
        if (lang) texts.setLang(lang);
      } catch {
        // as above
      }
    })();
    return stop;
  }, []);
  return [settings, setSettings];
}
