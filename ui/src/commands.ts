// Every command a page may call, by name: its arguments and its answer. The
// names are those of the core's command table (src/commands/table.cpp) and of
// the shell's command table in platform/gtk; a command without a body there
// answers "Command … not found". A body answering nothing answers null.
import type { AboutAddresses } from './kit/about_panel';
import type { ShellOffer } from './kit/shell_updater';
import type {
  AiAction,
  ClipDetail,
  ClipDto,
  HistoryState,
  PasteMode,
  Stats,
  SyncConfigView,
  SyncOutcome,
  SyncStatusPayload,
  SyncUploadRecord,
  Tag,
  TagMap,
} from './records';

type None = Record<string, never>;
type Command<Args, Answer> = { args: Args; answer: Answer };

// The edges a resize starts from.
export type Edge = 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w' | 'nw';

export interface SaveDialogFilter {
  name: string;
  extensions: string[];
}

export interface Commands {
  // History and tags. A limit left out or null is the core's default.
  get_clips: Command<{ limit?: number | null }, ClipDto[]>;
  search_clips_cmd: Command<{ query: string; limit?: number | null }, ClipDto[]>;
  get_clip_count: Command<None, number>;
  get_history_state: Command<None, HistoryState>;
  get_clip_detail: Command<{ id: number }, ClipDetail | null>;
  toggle_pin: Command<{ id: number; pinned: boolean }, number>;
  delete_clip: Command<{ id: number }, number>;
  clear_history: Command<None, number>;
  copy_selected: Command<{ ids: number[] }, string>;
  paste_clip: Command<{ id: number; mode: PasteMode }, boolean>;
  export_texts: Command<{ path: string }, number>;
  get_stats: Command<None, Stats>;
  list_tags: Command<None, Tag[]>;
  get_tag_map: Command<None, TagMap>;
  create_tag: Command<{ name: string }, number | null>;
  rename_tag: Command<{ id: number; name: string }, boolean>;
  delete_tag: Command<{ id: number }, number>;
  set_tag_color: Command<{ id: number; color: number }, number>;
  set_clip_tags: Command<{ clipId: number; tagIds: number[] }, null>;

  // Settings, hotkeys and the system.
  get_settings: Command<None, Record<string, string>>;
  get_setting: Command<{ key: string }, string | null>;
  set_setting: Command<{ key: string; value: string }, null>;
  set_lang: Command<{ lang: string }, null>;
  set_hotkey: Command<{ key: string; hotkey: string }, null>;
  set_quick_paste: Command<{ enabled: boolean }, null>;
  get_autostart: Command<None, boolean>;
  set_autostart: Command<{ enabled: boolean }, null>;
  get_data_dir: Command<None, string>;
  open_log_dir: Command<None, boolean>;

  // Windows.
  tray_menu_action: Command<{ action: string }, null>;
  resize_tray_menu: Command<{ width: number; height: number }, null>;
  note_drag_start: Command<None, null>;

  // Sequential paste.
  seq_enqueue: Command<{ ids: number[] }, null>;
  seq_clear: Command<None, null>;

  // Sync.
  sync_status: Command<None, SyncStatusPayload>;
  sync_save_config: Command<{ config: SyncConfigView }, null>;
  sync_set_enabled: Command<{ enabled: boolean }, null>;
  sync_set_password: Command<{ password: string }, null>;
  sync_test_connection: Command<None, null>;
  sync_now: Command<None, SyncOutcome>;
  sync_history: Command<None, SyncUploadRecord[]>;
  sync_retry: Command<{ remotePath: string }, boolean>;

  // Model actions.
  ai_run: Command<{ id: number; action: AiAction; custom?: string | null }, ClipDto>;

  // The shell's own facilities, for the calling page's window.
  'shell:window_hide': Command<None, null>;
  'shell:window_minimize': Command<None, null>;
  'shell:window_toggle_maximize': Command<None, null>;
  'shell:window_is_maximized': Command<None, boolean>;
  // A close request through the window-event handler.
  'shell:window_close': Command<None, null>;
  'shell:window_start_drag': Command<None, null>;
  'shell:window_start_resize': Command<{ edge: Edge }, null>;
  'shell:window_set_size': Command<{ width: number; height: number }, null>;
  // Every key to this window, none to the global hotkeys; the grab ends by itself when it hides.
  'shell:keyboard_grab': Command<{ grab: boolean }, null>;
  'shell:scale_factor': Command<None, number>;
  'shell:app_version': Command<None, string>;
  // The chosen path, or null when the dialog was cancelled.
  'shell:save_dialog': Command<
    { title?: string; defaultPath?: string; filters?: SaveDialogFilter[] },
    string | null
  >;
  'shell:open_url': Command<{ url: string }, null>;
  'shell:about_links': Command<None, Partial<AboutAddresses>>;
  // Whether this build has an update server to check.
  'shell:updates_configured': Command<None, boolean>;
  'shell:updater_check': Command<None, ShellOffer | null>;
  // Reports to the page through the event "update-download": {event: "Started",
  // data: {contentLength}}, then {event: "Progress", data: {chunkLength}} per
  // chunk, then {event: "Finished"}.
  'shell:updater_download_and_install': Command<None, null>;
  'shell:exit': Command<{ code?: number }, null>;
  'shell:restart': Command<None, null>;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];
