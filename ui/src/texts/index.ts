// The pages' text service: five dictionaries flattened to dotted keys, the
// current language and its listeners. Nothing is remembered across loads and
// the browser's language is not consulted: a page shows English until it sets
// the language it read from the settings store.
import { de } from './de';
import { en } from './en';
import { es } from './es';
import { ja } from './ja';
import { zhCN } from './zh';

export const LANGS = ['zh', 'en', 'de', 'ja', 'es'] as const;
export type Lang = (typeof LANGS)[number];

// Shown in the language select, in the order of LANGS.
export const LANG_NAMES: Record<Lang, string> = {
  zh: '中文',
  en: 'English',
  de: 'Deutsch',
  ja: '日本語',
  es: 'Español',
};

export function isLang(code: unknown): code is Lang {
  return typeof code === 'string' && (LANGS as readonly string[]).includes(code);
}

type Tree = { [key: string]: string | Tree };
export type TextMap = ReadonlyMap<string, string>;

// Only text leaves become entries; their key is the dotted path to them.
export function flatten(tree: Tree, prefix = '', into = new Map<string, string>()) {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') into.set(path, value);
    else if (value && typeof value === 'object') flatten(value, path, into);
  }
  return into;
}

// The trees as declared, by their language tags.
const sources = { 'zh-CN': zhCN, en, de, ja, es };

export const DICTS: Record<Lang, TextMap> = {
  zh: flatten(sources['zh-CN']),
  en: flatten(sources.en),
  de: flatten(sources.de),
  ja: flatten(sources.ja),
  es: flatten(sources.es),
};

export type Params = Record<string, string | number>;

// Replaces every "{name}" by its parameter; placeholders without one stay.
export function fill(text: string, params?: Params): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export interface TextService {
  t(key: string, params?: Params): string;
  getLang(): Lang;
  setLang(code: string): void;
  subscribe(listener: (lang: Lang) => void): () => void;
  // The English map, which decides which keys exist at all.
  readonly english: TextMap;
}

export function createTextService(options: {
  dict: Record<Lang, TextMap>;
  defaultLang: Lang;
}): TextService {
  const { dict } = options;
  let lang: Lang = options.defaultLang;
  const listeners = new Set<(lang: Lang) => void>();
  return {
    t(key, params) {
      return fill(dict[lang].get(key) ?? dict.en.get(key) ?? key, params);
    },
    getLang: () => lang,
    setLang(code) {
      if (!isLang(code)) return;
      lang = code;
      for (const listener of [...listeners]) listener(lang);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    english: dict.en,
  };
}

// The one text service of a page.
export function pageTexts(): TextService {
  return createTextService({ dict: DICTS, defaultLang: 'en' });
}
