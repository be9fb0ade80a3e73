// The records the core answers to the pages, as the commands send them.

export interface ClipDto {
  id: number;
  clip_type: string;
  preview: string;
  source_app: string;
  created_at: number;
  pinned: boolean;
}

export interface ClipDetail {
  id: number;
  clip_type: string;
  text: string | null;
  html: string | null;
  image_path: string | null;
  thumb_path: string | null;
  file_paths: string | null;
  source_app: string;
  source_title: string | null;
  created_at: number;
  pinned: boolean;
}

export interface Tag {
  id: number;
  name: string;
  color: number;
}

// Clip id written as decimal text → that clip's tag ids.
export type TagMap = Record<string, number[]>;

export interface Stats {
  total: number;
  day: number;
  week: number;
  top_apps: [string, number][];
  db_bytes: number;
  images_bytes: number;
}

export interface SyncConfigView {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
}

export interface SyncOutcome {
  uploaded: number;
  skipped: number;
  failed: number;
  // A coded text: the first failure of the pass, also of an upload kept for a retry.
  error: string | null;
  finishedAt: string;
}

// One upload of this run of the program that reached the server.
export interface SyncUploadRecord {
  remotePath: string;
  bytes: number;
  uploadedAt: string;
}

export interface SyncStatusPayload {
  phase: { phase: string; pending?: number };
  // The last attempt: a manual pass, or a background pass that tried an upload.
  last?: SyncOutcome | null;
  config: SyncConfigView;
  hasPassword: boolean;
}

export type PasteMode = 'original' | 'text' | 'image';

export type AiAction = 'translate' | 'summarize' | 'polish' | 'custom';

// The size in the core's own preview of a picture, "[图片 WxH]"; null for any
// other text. The pages show their own label with it.
export function pictureSize(preview: string): { w: number; h: number } | null {
  const size = /^\[图片 (\d+)x(\d+)\]$/.exec(preview);
  return size ? { w: Number(size[1]), h: Number(size[2]) } : null;
}

// How the history database can be used: read and written ("ready"), read only
// ("read_only"), or not at all ("unusable", with the failure's text).
export interface HistoryState {
  state: 'ready' | 'read_only' | 'unusable';
  path: string;
  detail: string;
}
