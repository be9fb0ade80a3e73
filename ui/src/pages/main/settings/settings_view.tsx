// The settings view: the second face of the main window, in place of the
// search bar, the list and the detail panel. Opening reads the settings, the
// statistics, launch at login and the data directory afresh; the chosen
// section, the statistics and the sync message stay from one opening to the
// next.
import { useEffect, useState } from 'preact/hooks';
import { useTexts } from '../page_context';
import { AboutSection } from './about_section';
import { AiSection } from './ai_section';
import { type SettingsViewProps, sectionContext } from './context';
import { DataSection } from './data_section';
import { GeneralSection } from './general_section';
import { HotkeysSection } from './hotkeys_section';
import { RecordsSection } from './records_section';
import { type Section, SECTIONS } from './rules';
import './settings.css';
import { loadSync, SyncSection } from './sync_section';
import { TagsSection } from './tags_section';

export type { SettingsViewProps } from './context';

export function SettingsView(props: SettingsViewProps) {
  const texts = useTexts();
  const [section, setSection] = useState<Section>(props.services.remembered.section);
  // Fields show the settings copy as it was when their section was drawn;
  // a finished opening read draws them again.
  const [drawn, setDrawn] = useState(0);
  // Sync news only redraws: a running action and typed text stay as they are.
  const [, setTick] = useState(0);
  const redraw = () => setTick((n) => n + 1);
  const ctx = sectionContext(props, texts);
  const { t, invoke, remembered } = ctx;

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [settings, stats, autostart, dataDir] = await Promise.all([
          invoke('get_settings'),
          invoke('get_stats'),
          invoke('get_autostart'),
          invoke('get_data_dir'),
        ]);
        props.replaceSettings(settings);
        remembered.stats = stats;
        remembered.autostart = autostart === true;
        remembered.dataDir = dataDir;
      } catch (failure) {
        props.toast(ctx.failText(failure), true);
      }
      if (live) setDrawn((n) => n + 1);
    })();
    void loadSync(ctx).then(() => live && redraw());
    return () => {
      live = false;
    };
  }, []);

  const choose = (next: Section) => {
    remembered.section = next;
    setSection(next);
  };

  const body = () => {
    switch (section) {
      case 'general':
        return <GeneralSection ctx={ctx} />;
      case 'sync':
        return <SyncSection ctx={ctx} redraw={redraw} />;
      case 'ai':
        return <AiSection ctx={ctx} />;
      case 'records':
        return <RecordsSection ctx={ctx} />;
      case 'hotkeys':
        return <HotkeysSection ctx={ctx} />;
      case 'tags':
        return <TagsSection ctx={ctx} />;
      case 'data':
        return <DataSection ctx={ctx} />;
      case 'about':
        return <AboutSection ctx={ctx} />;
    }
  };

  return (
    <section class="tv-settings" aria-label={t('title.settings')}>
      <div class="tv-settings-head">
        <span class="tv-settings-title">{t('title.settings')}</span>
        <button
          type="button"
          class="tv-icon-btn tv-settings-close"
          title={t('title.close')}
          // The window's own close button is "Close" as well.
          aria-label={t('a11y.close_settings')}
          onClick={props.close}
        >
          ×
        </button>
      </div>
      <div class="tv-set-layout">
        <nav class="tv-set-nav" aria-label={t('a11y.sections')}>
          {SECTIONS.map((s) => (
            <button
              key={s}
              type="button"
              class={`tv-set-nav-item${s === section ? ' is-on' : ''}`}
              aria-current={s === section ? 'page' : undefined}
              onClick={() => choose(s)}
            >
              {t(`sec.${s}`)}
            </button>
          ))}
        </nav>
        <div class="tv-set-content" key={`${section}-${drawn}`}>
          {body()}
        </div>
      </div>
    </section>
  );
}
