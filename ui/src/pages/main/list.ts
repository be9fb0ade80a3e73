// The list's arithmetic: which clips show, which one the keys act on, which
// rows are built, how a preview is split around the search hits.
import { type ClipDto, pictureSize, type Tag, type TagMap } from '../../records';

export const ROW_HEIGHT = 62;
// Rows built beyond each edge of the viewport, so a scroll step never shows a gap.
export const OVERSCAN = 6;

export function tagsOf(tagMap: TagMap, clipId: number): number[] {
  return tagMap[String(clipId)] ?? [];
}

// The page's own label of a picture with its size ("Image 3000×2000"), in
// the page's language.
export type PictureLabel = (size: { w: number; h: number }) => string;

// Tag filter first (any selected tag), then the query against preview and
// source. A picture also matches by the label its row shows, so "Image"
// finds the pictures whose stored preview reads "[图片 WxH]".
export function filterClips(
  clips: readonly ClipDto[],
  tagMap: TagMap,
  tagFilter: readonly number[],
  query: string,
  pictureLabel?: PictureLabel,
): readonly ClipDto[] {
  let out: readonly ClipDto[] = clips;
  if (tagFilter.length > 0) {
    const wanted = new Set(tagFilter);
    out = out.filter((c) => tagsOf(tagMap, c.id).some((id) => wanted.has(id)));
  }
  const q = query.trim().toLowerCase();
  if (q) {
    out = out.filter((c) => {
      const l = lowered(c);
      if (l.preview.includes(q) || l.source.includes(q)) return true;
      if (!pictureLabel || c.clip_type !== 'image') return false;
      const size = pictureSize(c.preview);
      return size !== null && pictureLabel(size).toLowerCase().includes(q);
    });
  }
  return out;
}

// Lower-cased once per loaded record, not once per keystroke.
const loweredCache = new WeakMap<ClipDto, { preview: string; source: string }>();
function lowered(c: ClipDto) {
  let l = loweredCache.get(c);
  if (!l) {
    l = { preview: c.preview.toLowerCase(), source: c.source_app.toLowerCase() };
    loweredCache.set(c, l);
  }
  return l;
}

export interface Blocks {
  pinned: ClipDto[];
  history: ClipDto[];
}

export function splitBlocks(filtered: readonly ClipDto[]): Blocks {
  const pinned: ClipDto[] = [];
  const history: ClipDto[] = [];
  for (const c of filtered) (c.pinned ? pinned : history).push(c);
  return { pinned, history };
}

// The clip the keys act on: the detail panel's clip while it is listed, else
// the remembered current clip while it is listed, else the first one.
export function currentClip(
  filtered: readonly ClipDto[],
  detailId: number | null,
  currentId: number | null,
): ClipDto | null {
  for (const wanted of [detailId, currentId]) {
    if (wanted === null) continue;
    const hit = filtered.find((c) => c.id === wanted);
    if (hit) return hit;
  }
  return filtered[0] ?? null;
}

// The newest entry: the first of the history block, or the first pinned clip when there is no other.
export function newestClip(filtered: readonly ClipDto[]): ClipDto | null {
  return filtered.find((c) => !c.pinned) ?? filtered[0] ?? null;
}

// Position after an arrow key: from none, Down goes to the first and Up to the
// last; otherwise one step, kept inside the list. -1 for an empty list.
export function stepIndex(index: number, by: 1 | -1, length: number): number {
  if (length === 0) return -1;
  if (index < 0 || index >= length) return by > 0 ? 0 : length - 1;
  return Math.min(length - 1, Math.max(0, index + by));
}

export interface RowWindow {
  first: number;
  end: number; // exclusive
}

// `offset` is the scroll offset measured from the top of the history block
// (negative while that top is still below the viewport's top).
export function rowWindow(offset: number, viewport: number, rows: number): RowWindow {
  const s = Math.max(0, offset);
  const first = Math.max(0, Math.floor(s / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(rows, Math.ceil((s + Math.max(0, viewport)) / ROW_HEIGHT) + OVERSCAN);
  return { first: Math.min(first, end), end };
}

export interface Piece {
  text: string;
  hit: boolean;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The text cut into plain and hit pieces: every case-insensitive occurrence of
// the trimmed query, left to right, without overlaps. The pieces are raw text;
// escaping is left to whoever draws them, so a hit never splits an escape.
export function highlightPieces(text: string, query: string): Piece[] {
  const q = query.trim();
  if (!q || !text) return text ? [{ text, hit: false }] : [];
  const pieces: Piece[] = [];
  const pattern = new RegExp(escapeRegExp(q), 'giu');
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    const start = m.index ?? 0;
    if (start > at) pieces.push({ text: text.slice(at, start), hit: false });
    pieces.push({ text: m[0], hit: true });
    at = start + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), hit: false });
  return pieces;
}

export interface Elapsed {
  key: 'time.s' | 'time.m' | 'time.h' | 'time.d';
  n: number;
}

// Time since `createdAt`, each step rounded down; a stamp from the future reads as now.
export function elapsed(now: number, createdAt: number): Elapsed {
  const seconds = Math.floor(Math.max(0, now - createdAt) / 1000);
  if (seconds < 60) return { key: 'time.s', n: seconds };
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return { key: 'time.m', n: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: 'time.h', n: hours };
  return { key: 'time.d', n: Math.floor(hours / 24) };
}

export function typeKey(clipType: string): string {
  switch (clipType) {
    case 'image':
      return 'type.image';
    case 'files':
      return 'type.files';
    case 'rich':
      return 'type.rich';
    default:
      return 'type.text';
  }
}

export interface FilterLabel {
  // null: no tag selected ("sel.all").
  text: string | null;
  // Palette index of the first selected tag.
  color: number | null;
}

export function filterLabel(tagFilter: readonly number[], tags: readonly Tag[]): FilterLabel {
  const chosen = tagFilter
    .map((id) => tags.find((t) => t.id === id))
    .filter((t): t is Tag => t !== undefined);
  if (chosen.length === 0) return { text: null, color: null };
  const text =
    chosen.length <= 2
      ? chosen.map((t) => t.name).join(' / ')
      : `${chosen[0].name} +${chosen.length - 1}`;
  return { text, color: chosen[0].color };
}

// The stored "file_paths" text: a JSON array of texts, anything else no paths.
export function filePaths(stored: string | null): string[] {
  if (!stored) return [];
  try {
    const value: unknown = JSON.parse(stored);
    if (Array.isArray(value) && value.every((p) => typeof p === 'string')) return value;
  } catch {
    // not JSON: no paths
  }
  return [];
}

// The clip's tag list with `tagId` removed when present, else appended.
export function toggledTags(current: readonly number[], tagId: number): number[] {
  return current.includes(tagId) ? current.filter((id) => id !== tagId) : [...current, tagId];
}

// A picture's row shows the page's own label with the size, in the page's language.
export function shownPreview(
  clip: Pick<ClipDto, 'clip_type' | 'preview'>,
  t: (key: string, params?: Record<string, string | number>) => string,
): string {
  const size = clip.clip_type === 'image' ? pictureSize(clip.preview) : null;
  return size ? t('preview.image', size) : clip.preview;
}
