// The core searches the stored previews, where a picture reads "[图片 WxH]";
// the list shows it as its own label with the size ("Image 3000×2000"). A
// search that matches that label asks the core a second time, in the stored
// words, and keeps the pictures whose shown label holds the search text.
import { type ClipDto, pictureSize } from '../../records';

const STORED_LABEL = '[图片 ';

// The picture label as the list shows it.
export function shownPictureLabel(label: string, size: { w: number; h: number }): string {
  return `${label} ${size.w}×${size.h}`;
}

// The stored-preview query that finds the pictures the search text may name
// by their shown label, or null when it names none: the text inside the label
// ("image", "图"), or the end of the label, a space and the start of the size.
export function storedPictureQuery(search: string, label: string): string | null {
  const q = search.trim().toLowerCase();
  const l = label.toLowerCase();
  if (q === '') return null;
  if (l.includes(q)) return STORED_LABEL;
  const space = q.indexOf(' ');
  if (space > 0 && l.endsWith(q.slice(0, space)))
    return STORED_LABEL + q.slice(space + 1).replaceAll('×', 'x');
  return null;
}

// The rows of the core's search joined with the pictures matched by their
// shown label, in the core's order (pinned first, then newest), at most `limit`.
export function withPictures(
  found: readonly ClipDto[],
  pictures: readonly ClipDto[],
  search: string,
  label: string,
  limit: number,
): ClipDto[] {
  const q = search.trim().toLowerCase();
  const seen = new Set(found.map((c) => c.id));
  const extra = pictures.filter((c) => {
    if (c.clip_type !== 'image' || seen.has(c.id)) return false;
    const size = pictureSize(c.preview);
    return size !== null && shownPictureLabel(label, size).toLowerCase().includes(q);
  });
  if (extra.length === 0) return found.slice(0, limit);
  return [...found, ...extra]
    .sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.id - a.id)
    .slice(0, limit);
}
