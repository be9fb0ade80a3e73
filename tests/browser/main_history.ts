// A history of many entries behind the main page's commands, kept in memory
// and changed by them the way the core changes the database: pinned entries
// first, then newest first; pins, deletes and tag links stick.
import type { ClipDto } from "../../ui/src/records";
import { syncOff, type Args, type Command } from "./harness";

const APPS = ["Firefox", "xterm", "Gedit", "LibreOffice", "Thunderbird"];
const WORDS = [
  "invoice",
  "meeting",
  "deploy",
  "recipe",
  "address",
  "ticket",
  "draft",
  "總結",
];

export const PICTURE = "/data/images/shot 1.png";

// Every `pinEvery`-th entry by id is pinned.
export function makeHistory(count: number, now = Date.now(), pinEvery = 1250) {
  const entries: ClipDto[] = [];
  for (let i = 0; i < count; i++) {
    const id = count - i;
    const type = id % 25 === 0 ? "image" : id % 40 === 0 ? "files" : "text";
    const word = WORDS[id % WORDS.length];
    entries.push({
      id,
      clip_type: type,
      preview:
        type === "image"
          ? ""
          : type === "files"
            ? `/home/user/${word}-${id}.pdf`
            : `${word} number ${id}: ${"lorem ipsum ".repeat(1 + (id % 6))}`,
      source_app: APPS[id % APPS.length],
      created_at: now - i * 60_000,
      pinned: id % pinEvery === 0,
    });
  }
  const tags = [
    { id: 1, name: "work", color: 0 },
    { id: 2, name: "home", color: 3 },
  ];
  const tagMap: Record<string, number[]> = {};
  for (const e of entries)
    if (e.id % 7 === 0) tagMap[String(e.id)] = [e.id % 2 ? 1 : 2];

  const ordered = () => [
    ...entries.filter((e) => e.pinned),
    ...entries.filter((e) => !e.pinned),
  ];
  const find = (args: Args) => entries.find((e) => e.id === args.id);
  const commands: Record<string, Command> = {
    get_settings: () => ({ lang: "en", theme: "dark", mask_sensitive: "true" }),
    get_setting: ({ key }) =>
      key === "lang" ? "en" : key === "theme" ? "dark" : null,
    get_clips: ({ limit }) => ordered().slice(0, Number(limit ?? 50)),
    get_clip_count: () => entries.length,
    list_tags: () => tags,
    get_tag_map: () => tagMap,
    get_clip_detail: (args) => {
      const e = find(args);
      if (!e) return null;
      return {
        ...e,
        text: e.clip_type === "text" ? e.preview : null,
        html: null,
        image_path: e.clip_type === "image" ? PICTURE : null,
        thumb_path: null,
        file_paths:
          e.clip_type === "files" ? JSON.stringify([e.preview]) : null,
        source_title: null,
      };
    },
    toggle_pin: (args) => {
      const e = find(args);
      if (e) e.pinned = Boolean(args.pinned);
      return e ? 1 : 0;
    },
    delete_clip: (args) => {
      const at = entries.findIndex((e) => e.id === args.id);
      if (at >= 0) entries.splice(at, 1);
      return at >= 0 ? 1 : 0;
    },
    set_clip_tags: ({ clipId, tagIds }) => {
      tagMap[String(clipId)] = tagIds as number[];
      return null;
    },
    paste_clip: () => true,
    copy_selected: ({ ids }) =>
      (ids as number[])
        .map((id) => entries.find((e) => e.id === id)?.preview ?? "")
        .join("\n"),
    note_drag_start: () => null,
    "shell:window_hide": () => null,
    "shell:window_is_maximized": () => false,
  };
  return { entries, commands };
}

// What the settings view reads when it opens, for a history of `total` entries
// with sync not set up yet.
export function settingsViewReads(total: number): Record<string, Command> {
  return {
    get_stats: () => ({
      total,
      day: 3,
      week: 9,
      top_apps: [["Firefox", 20]],
      db_bytes: 1 << 20,
      images_bytes: 0,
    }),
    get_autostart: () => false,
    get_data_dir: () => "/home/ann/.local/share/com.tavrin.app",
    sync_status: syncOff,
    sync_history: () => [],
    "shell:app_version": () => "0.1.1",
  };
}
