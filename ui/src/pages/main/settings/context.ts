// What every section of the settings view is handed: the page's hooks, the
// texts and the one way of storing a plain setting.
import type { Invoke } from '../../../bridge';
import { errorText } from '../../../error_text';
import type { TextService } from '../../../texts';
import type { ThemeController } from '../../../theme';
import type { ClipDto, Tag, TagMap } from '../../../records';
import type { SettingsServices } from './services';

export type Settings = Record<string, string>;

export interface SettingsViewProps {
  services: SettingsServices;
  settings: Settings;
  // Takes values the view stored successfully into the page's settings copy.
  updateSettings(changes: Settings): void;
  // Replaces the whole copy with a fresh read of the settings.
  replaceSettings(all: Settings): void;
  // The history's entries as last loaded: a new list means the entries changed.
  clips: readonly ClipDto[];
  tags: readonly Tag[];
  tagMap: TagMap;
  reloadTags(): Promise<void>;
  // Gives a tag its new colour in the page at once.
  recolorTag(id: number, color: number): void;
  // A new tag joins the list's tag filter; a deleted one leaves it.
  onTagCreated(id: number): void;
  onTagDeleted(id: number): void;
  // The history was cleared: the page empties its detail panel and selection and loads the list.
  onHistoryCleared(): void;
  theme: ThemeController;
  toast(text: string, error?: boolean): void;
  confirm(question: string): Promise<boolean>;
  prompt(message: string, initial: string): Promise<string | null>;
  // While a hotkey is being recorded, Escape belongs to the recorder.
  setRecording(recording: boolean): void;
  close(): void;
}

export interface SectionContext extends SettingsViewProps {
  invoke: Invoke;
  remembered: SettingsServices['remembered'];
  texts: TextService;
  t: TextService['t'];
  failText(failure: unknown): string;
  // `set_setting`; on success the copy takes the value, a failure is a plain toast.
  store(key: string, value: string): Promise<boolean>;
}

export function sectionContext(props: SettingsViewProps, texts: TextService): SectionContext {
  const failText = (failure: unknown) => errorText(failure, texts);
  return {
    ...props,
    invoke: props.services.invoke,
    remembered: props.services.remembered,
    texts,
    t: (key, params) => texts.t(key, params),
    failText,
    async store(key, value) {
      try {
        await props.services.invoke('set_setting', { key, value });
        props.updateSettings({ [key]: value });
        return true;
      } catch (failure) {
        props.toast(failText(failure));
        return false;
      }
    },
  };
}
