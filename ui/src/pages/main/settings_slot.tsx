// The settings view's place inside the main page: what the page hands it, and
// the view itself (for now a plain panel with its head and close button).
import type { Tag, TagMap } from '../../records';
import { useTexts } from './page_context';

export type Settings = Record<string, string>;

export interface SettingsViewProps {
  settings: Settings;
  // Takes values the view stored successfully into the page's settings copy.
  updateSettings(changes: Settings): void;
  tags: readonly Tag[];
  tagMap: TagMap;
  reloadTags(): Promise<void>;
  toast(text: string, error?: boolean): void;
  confirm(question: string): Promise<boolean>;
  prompt(message: string, initial: string): Promise<string | null>;
  // While a hotkey is being recorded, Escape belongs to the recorder.
  setRecording(recording: boolean): void;
  close(): void;
}

export function SettingsView(props: SettingsViewProps) {
  const texts = useTexts();
  return (
    <section class="tv-settings">
      <div class="tv-settings-head">
        <span class="tv-settings-title">{texts.t('title.settings')}</span>
        <button
          type="button"
          class="tv-icon-btn"
          title={texts.t('title.close')}
          onClick={props.close}
        >
          ×
        </button>
      </div>
    </section>
  );
}

// Started once with the page, while the settings view is still closed.
export function startSettingsServices(): void {}
