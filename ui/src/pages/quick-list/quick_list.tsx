// The quick list: a compact list at the pointer that pastes an entry with one
// key. It reloads its settings and rows whenever its window gains the focus.
import { useEffect, useRef, useState } from 'preact/hooks';
import { maskSensitive } from '../../mask';
import type { ThemeController } from '../../theme';
import type { Invoke } from '../../bridge';
import { shownPictureLabel, storedPictureQuery, withPictures } from './picture_search';
import { DEFAULT_SETTINGS, FIXED_TEXTS, readSettings, windowSize } from './settings';

import { type ClipDto, pictureSize } from '../../records';

export type { ClipDto };

export const SEARCH_PAUSE_MS = 200;

const TYPES = ['text', 'rich', 'image', 'files'] as const;
const typeOf = (row: ClipDto) =>
  (TYPES as readonly string[]).includes(row.clip_type)
    ? (row.clip_type as (typeof TYPES)[number])
    : 'text';

export function QuickList({ invoke, theme }: { invoke: Invoke; theme: ThemeController }) {
  const [rows, setRows] = useState<ClipDto[]>([]);
  const [query, setQuery] = useState('');
  const [settings, setSettings] = useState(DEFAULT_SETTINGS);
  const field = useRef<HTMLInputElement>(null);
  // The handlers below are installed once; they read the latest state here.
  const live = useRef({ rows, query });
  live.current = { rows, query };
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const generation = useRef(0);

  const reload = async (text: string) => {
    // Only the newest reload may draw: an older, slower answer must not win.
    const mine = ++generation.current;
    let next = DEFAULT_SETTINGS;
    try {
      next = readSettings(await invoke('get_settings'));
    } catch {
      // The defaults stand.
    }
    if (mine !== generation.current) return;
    theme.setPref(next.theme);
    setSettings(next);
    invoke('shell:window_set_size', windowSize(next.rows)).catch(() => {});
    const trimmed = text.trim();
    let loaded: ClipDto[];
    try {
      loaded = trimmed
        ? await invoke('search_clips_cmd', { query: trimmed, limit: next.rows })
        : await invoke('get_clips', { limit: next.rows });
      if (!Array.isArray(loaded)) loaded = [];
      const label = (next.zh ? FIXED_TEXTS.zh : FIXED_TEXTS.en).types.image;
      const pictureQuery = storedPictureQuery(trimmed, label);
      if (pictureQuery !== null) {
        const pictures = await invoke('search_clips_cmd', {
          query: pictureQuery,
          limit: next.rows,
        });
        if (Array.isArray(pictures))
          loaded = withPictures(loaded, pictures, trimmed, label, next.rows);
      }
    } catch {
      loaded = [];
    }
    if (mine === generation.current) setRows(loaded);
  };

  const hide = () => {
    invoke('shell:window_hide').catch(() => {});
  };

  const pick = async (index: number) => {
    const row = live.current.rows[index];
    if (!row) return;
    try {
      if ((await invoke('paste_clip', { id: row.id, mode: 'original' })) === true) hide();
    } catch {
      // A failed paste leaves the list open, without a message.
    }
  };

  const searchLater = (text: string) => {
    setQuery(text);
    live.current.query = text;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void reload(text), SEARCH_PAUSE_MS);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { rows: shown, query: text } = live.current;
      if (event.key === 'Escape') {
        event.preventDefault();
        if (text !== '') {
          clearTimeout(timer.current);
          setQuery('');
          live.current.query = '';
          void reload('');
        } else {
          hide();
        }
        return;
      }
      if (/^[1-9]$/.test(event.key)) {
        const n = Number(event.key);
        if (shown.length >= n) {
          event.preventDefault();
          void pick(n - 1);
        }
        return;
      }
      const typing = event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
      if (typing && field.current && document.activeElement !== field.current) {
        event.preventDefault();
        field.current.focus();
        field.current.value = event.key;
        searchLater(event.key);
      }
    };
    const onFocus = () => {
      void reload(live.current.query).then(() => field.current?.focus());
    };
    document.addEventListener('keydown', onKey);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', hide);
    void reload('');
    return () => {
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', hide);
      clearTimeout(timer.current);
    };
  }, []);

  const texts = settings.zh ? FIXED_TEXTS.zh : FIXED_TEXTS.en;
  const shown = (row: ClipDto) => {
    const size = row.clip_type === 'image' ? pictureSize(row.preview) : null;
    if (size) return shownPictureLabel(texts.types.image, size);
    return settings.mask ? maskSensitive(row.preview) : row.preview;
  };
  return (
    <div class="ql">
      <label class="ql-search">
        <svg class="ql-glass" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <circle cx="7" cy="7" r="4.6" fill="none" stroke="currentColor" stroke-width="1.6" />
          <path
            d="M10.5 10.5L14 14"
            stroke="currentColor"
            stroke-width="1.6"
            stroke-linecap="round"
          />
        </svg>
        <input
          ref={field}
          type="text"
          value={query}
          placeholder="Search… / 搜索"
          aria-label={texts.search}
          spellcheck={false}
          autocomplete="off"
          onInput={(event) => searchLater(event.currentTarget.value)}
        />
      </label>
      {rows.length === 0 ? (
        <div class="ql-empty">{query.trim() ? texts.nomatch : texts.empty}</div>
      ) : (
        <ul class="ql-rows" role="listbox" aria-label={texts.list}>
          {rows.map((row, index) => (
            <li
              key={row.id}
              class="ql-row"
              role="option"
              aria-selected="false"
              // Its preview and type; the digit that pastes it is its shortcut.
              aria-label={`${shown(row)} · ${texts.types[typeOf(row)]}`}
              aria-keyshortcuts={index < 9 ? String(index + 1) : undefined}
              onClick={() => void pick(index)}
            >
              <span class={index < 9 ? 'ql-badge' : 'ql-badge ql-badge-hidden'} aria-hidden="true">
                {index < 9 ? index + 1 : ''}
              </span>
              <span class="ql-preview">{shown(row)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
