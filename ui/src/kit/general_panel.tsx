// The General panel: the theme as a segmented control and the language as a
// select box of the five languages by their native names. Its own texts
// follow the panel's language, with English where a language has none.
import './kit.css';
import { LANG_NAMES, LANGS } from '../texts';
import type { ThemePref } from '../theme';
import { Segmented } from './segmented';
import { SelectBox } from './select_box';
import { SettingRow } from './setting_row';

interface PanelTexts {
  theme: string;
  system: string;
  light: string;
  dark: string;
  language: string;
}

const TEXTS: Record<string, PanelTexts> = {
  en: { theme: 'Theme', system: 'System', light: 'Light', dark: 'Dark', language: 'Language' },
  zh: { theme: '主题', system: '跟随系统', light: '浅色', dark: '深色', language: '语言' },
  de: { theme: 'Design', system: 'System', light: 'Hell', dark: 'Dunkel', language: 'Sprache' },
  ja: { theme: 'テーマ', system: 'システム', light: 'ライト', dark: 'ダーク', language: '言語' },
  es: { theme: 'Tema', system: 'Sistema', light: 'Claro', dark: 'Oscuro', language: 'Idioma' },
};

export interface GeneralPanelProps {
  lang: string;
  theme: ThemePref;
  onTheme: (theme: ThemePref) => void;
  onLang: (lang: string) => void;
}

export function GeneralPanel({ lang, theme, onTheme, onLang }: GeneralPanelProps) {
  const t = TEXTS[lang] ?? TEXTS.en;
  const themes = [
    { value: 'system', label: t.system },
    { value: 'light', label: t.light },
    { value: 'dark', label: t.dark },
  ];
  const languages = LANGS.map((code) => ({ value: code, label: LANG_NAMES[code] }));
  return (
    <div class="kit-panel kit-general">
      <SettingRow label={t.theme}>
        <Segmented
          value={theme}
          options={themes}
          label={t.theme}
          onChange={(v) => onTheme(v as ThemePref)}
        />
      </SettingRow>
      <SettingRow label={t.language} for="kit-general-lang">
        <SelectBox
          id="kit-general-lang"
          value={lang}
          options={languages}
          label={t.language}
          onChange={onLang}
        />
      </SettingRow>
    </div>
  );
}
