import { describe, expect, it } from "vitest";
import {
  currentClip,
  elapsed,
  filePaths,
  filterClips,
  filterLabel,
  highlightPieces,
  rowWindow,
  splitBlocks,
  stepIndex,
  toggledTags,
  shownPreview,
} from "../../../ui/src/pages/main/list";
import { createTextService, DICTS } from "../../../ui/src/texts";
import type { ClipDto, TagMap } from "../../../ui/src/records";

function clip(
  id: number,
  preview: string,
  extra: Partial<ClipDto> = {},
): ClipDto {
  return {
    id,
    clip_type: "text",
    preview,
    source_app: "Editor",
    created_at: 0,
    pinned: false,
    ...extra,
  };
}

const clips = [
  clip(1, "Pinned note", { pinned: true }),
  clip(2, "Meeting at noon", { source_app: "Mail" }),
  clip(3, "git push origin MAIN"),
  clip(4, "Grocery list"),
  clip(5, "ÄRGER über Bäume", { source_app: "Browser" }),
];
const tagMap: TagMap = { "1": [10], "3": [11, 10], "4": [12] };

describe("filterClips", () => {
  it.each([
    { filter: [], query: "", ids: [1, 2, 3, 4, 5] },
    { filter: [], query: "   ", ids: [1, 2, 3, 4, 5] },
    { filter: [], query: "main", ids: [3] },
    { filter: [], query: " MAIL ", ids: [2] },
    { filter: [], query: "ärger", ids: [5] },
    { filter: [], query: "browser", ids: [5] },
    { filter: [10], query: "", ids: [1, 3] },
    { filter: [12, 11], query: "", ids: [3, 4] },
    { filter: [10], query: "git", ids: [3] },
    { filter: [10], query: "grocery", ids: [] },
    { filter: [99], query: "", ids: [] },
    { filter: [], query: "nothing like it", ids: [] },
  ])("tags $filter, query '$query' → $ids", ({ filter, query, ids }) => {
    expect(filterClips(clips, tagMap, filter, query).map((c) => c.id)).toEqual(
      ids,
    );
  });

  it.each([
    ["en", "image", [7, 6]],
    ["en", "Image 30", [7]],
    ["es", "imagen", [7, 6]],
    ["zh", "图片", [7, 6]],
    ["es", "image", [7, 6]],
    ["en", "imagen", []],
    ["en", "×400", [6]],
  ])(
    "in %s the query %j finds pictures %j by the label their row shows",
    (lang, query, ids) => {
      const texts = createTextService({ dict: DICTS, defaultLang: "en" });
      texts.setLang(lang);
      const pictures = [
        clip(7, "[图片 3000x2000]", { clip_type: "image" }),
        clip(6, "[图片 640x400]", { clip_type: "image" }),
        clip(5, "Imagine"),
      ];
      const label = (size: { w: number; h: number }) =>
        texts.t("preview.image", size);
      expect(
        filterClips(pictures, {}, [], query, label).map((c) => c.id),
      ).toEqual(ids);
    },
  );

  it("matches the preview only, not text beyond it", () => {
    const long = clip(9, "a".repeat(300));
    expect(filterClips([long], {}, [], "tail")).toEqual([]);
  });

  it("keeps the pinned-first order of the list in the two blocks", () => {
    const { pinned, history } = splitBlocks(clips);
    expect(pinned.map((c) => c.id)).toEqual([1]);
    expect(history.map((c) => c.id)).toEqual([2, 3, 4, 5]);
  });
});

describe("currentClip", () => {
  const listed = clips.slice(1, 4); // ids 2, 3, 4
  it.each([
    { detail: 3, current: 4, id: 3 },
    { detail: 1, current: 4, id: 4 }, // the panel's clip is filtered out
    { detail: null, current: 4, id: 4 },
    { detail: null, current: 5, id: 2 }, // remembered clip filtered out: the first
    { detail: null, current: null, id: 2 },
  ])("panel $detail, current $current → $id", ({ detail, current, id }) => {
    expect(currentClip(listed, detail, current)?.id).toBe(id);
  });

  it("is none for an empty list", () => {
    expect(currentClip([], 1, 1)).toBeNull();
  });
});

describe("stepIndex", () => {
  it.each([
    { index: -1, by: 1, length: 5, next: 0 },
    { index: -1, by: -1, length: 5, next: 4 },
    { index: 2, by: 1, length: 5, next: 3 },
    { index: 4, by: 1, length: 5, next: 4 },
    { index: 0, by: -1, length: 5, next: 0 },
    { index: 7, by: -1, length: 5, next: 4 }, // outside after the list shrank
    { index: 0, by: 1, length: 0, next: -1 },
  ] as const)(
    "$index by $by in $length → $next",
    ({ index, by, length, next }) => {
      expect(stepIndex(index, by, length)).toBe(next);
    },
  );
});

describe("rowWindow", () => {
  it.each([
    // offset from the history top, viewport height, rows → first, end
    { offset: 0, viewport: 600, rows: 10000, first: 0, end: 16 },
    { offset: -496, viewport: 600, rows: 10000, first: 0, end: 16 }, // block still below the top
    { offset: 620, viewport: 600, rows: 10000, first: 4, end: 26 },
    { offset: 650, viewport: 600, rows: 10000, first: 4, end: 27 },
    { offset: 61, viewport: 62, rows: 10000, first: 0, end: 8 },
    { offset: 0, viewport: 600, rows: 3, first: 0, end: 3 },
    { offset: 0, viewport: 0, rows: 10000, first: 0, end: 6 },
    { offset: 620000, viewport: 600, rows: 10000, first: 9994, end: 10000 },
    { offset: 5000, viewport: 600, rows: 20, first: 20, end: 20 }, // scrolled past a shrunk list
    { offset: 0, viewport: 600, rows: 0, first: 0, end: 0 },
  ])(
    "offset $offset, viewport $viewport, $rows rows → [$first, $end)",
    ({ offset, viewport, rows, first, end }) => {
      expect(rowWindow(offset, viewport, rows)).toEqual({ first, end });
    },
  );
});

describe("highlightPieces", () => {
  const hits = (text: string, query: string) =>
    highlightPieces(text, query)
      .map((p) => (p.hit ? `[${p.text}]` : p.text))
      .join("");
  it.each([
    { text: "A & B", query: "amp", shown: "A & B" },
    { text: "A & B", query: "&", shown: "A [&] B" },
    { text: "<b>bold</b>", query: "b", shown: "<[b]>[b]old</[b]>" },
    {
      text: "Hello hello HELLO",
      query: " hello ",
      shown: "[Hello] [hello] [HELLO]",
    },
    { text: "aaaa", query: "aa", shown: "[aa][aa]" },
    { text: "price $5 (net)", query: "$5 (", shown: "price [$5 (]net)" },
    { text: "no hit", query: "", shown: "no hit" },
    { text: "Straße", query: "STRASSE", shown: "Straße" },
    { text: "中文搜索中文", query: "中文", shown: "[中文]搜索[中文]" },
  ])("'$text' for '$query' → '$shown'", ({ text, query, shown }) => {
    expect(hits(text, query)).toBe(shown);
  });
});

describe("elapsed", () => {
  const s = 1000;
  it.each([
    { ago: 0, key: "time.s", n: 0 },
    { ago: -5 * s, key: "time.s", n: 0 },
    { ago: 59.9 * s, key: "time.s", n: 59 },
    { ago: 60 * s, key: "time.m", n: 1 },
    { ago: 3599 * s, key: "time.m", n: 59 },
    { ago: 3600 * s, key: "time.h", n: 1 },
    { ago: 86399 * s, key: "time.h", n: 23 },
    { ago: 86400 * s, key: "time.d", n: 1 },
    { ago: 10 * 86400 * s + 5, key: "time.d", n: 10 },
  ])("$ago ms ago → $key $n", ({ ago, key, n }) => {
    const now = 1_700_000_000_000;
    expect(elapsed(now, now - ago)).toEqual({ key, n });
  });
});

describe("filterLabel", () => {
  const tags = [
    { id: 1, name: "work", color: 3 },
    { id: 2, name: "home", color: 1 },
    { id: 3, name: "code", color: 5 },
  ];
  it.each([
    { filter: [], text: null, color: null },
    { filter: [2], text: "home", color: 1 },
    { filter: [2, 1], text: "home / work", color: 1 },
    { filter: [3, 1, 2], text: "code +2", color: 5 },
    { filter: [9, 1], text: "work", color: 3 }, // a tag gone since
  ])("$filter → $text", ({ filter, text, color }) => {
    expect(filterLabel(filter, tags)).toEqual({ text, color });
  });
});

describe("small readers", () => {
  it.each([
    { stored: '["/a b/c.txt","/d"]', paths: ["/a b/c.txt", "/d"] },
    { stored: "[]", paths: [] },
    { stored: null, paths: [] },
    { stored: "not json", paths: [] },
    { stored: '{"0":"/a"}', paths: [] },
    { stored: '["/a", 3]', paths: [] },
  ])("file paths of $stored", ({ stored, paths }) => {
    expect(filePaths(stored)).toEqual(paths);
  });

  it.each([
    { tags: [1, 2], tag: 2, next: [1] },
    { tags: [1], tag: 3, next: [1, 3] },
    { tags: [], tag: 3, next: [3] },
  ])("toggling $tag on $tags → $next", ({ tags, tag, next }) => {
    expect(toggledTags(tags, tag)).toEqual(next);
  });
});

describe("shownPreview", () => {
  const texts = createTextService({ dict: DICTS, defaultLang: "en" });
  it.each([
    ["en", "image", "[图片 640x400]", "Image 640×400"],
    ["es", "image", "[图片 640x400]", "Imagen 640×400"],
    ["zh", "image", "[图片 64x4]", "图片 64×4"],
    ["en", "image", "a picture", "a picture"],
    ["en", "text", "[图片 640x400]", "[图片 640x400]"],
  ] as const)("%s %s %j → %j", (lang, clip_type, preview, shown) => {
    texts.setLang(lang);
    expect(shownPreview({ clip_type, preview }, texts.t)).toBe(shown);
  });
});
