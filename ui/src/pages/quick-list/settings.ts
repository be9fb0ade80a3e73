// What the quick list reads from the settings store at each reload.
import { maskingOn } from '../../mask';
import { clamp, leadingInteger } from '../../numbers';

export interface QuickListSettings {
  rows: number;
  theme: string;
  mask: boolean;
  zh: boolean;
}

export const DEFAULT_SETTINGS: QuickListSettings = {
  rows: 10,
  theme: 'system',
  mask: true,
  zh: false,
};

export function readSettings(settings: Record<string, string | undefined>): QuickListSettings {
  const count = leadingInteger(settings.quick_list_count ?? '10');
  return {
    rows: count === null ? DEFAULT_SETTINGS.rows : clamp(count, 3, 20),
    theme: settings.theme ?? 'system',
    mask: maskingOn(settings.mask_sensitive),
    zh: settings.lang === 'zh',
  };
}

export const ROW_HEIGHT = 26;

// The window's size in logical pixels: a 26 px row each and room for the search field.
export function windowSize(rows: number) {
  return { width: 420, height: rows * ROW_HEIGHT + 48 };
}

// The two texts shown, then the names a screen reader reads: the field, the
// list and each row's type.
export const FIXED_TEXTS = {
  en: {
    empty: 'No clips yet — copy something to try',
    nomatch: 'No matches',
    search: 'Search',
    list: 'Clips',
    types: { text: 'Text', rich: 'Rich text', image: 'Image', files: 'Files' },
  },
  zh: {
    empty: '暂无记录,复制任意内容试试',
    nomatch: '无匹配结果',
    search: '搜索',
    list: '剪贴记录',
    types: { text: '文本', rich: '富文本', image: '图片', files: '文件' },
  },
};
