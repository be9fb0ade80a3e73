// The update controller: one state machine over an updater adapter, from a
// check that finds an offer, through the download, to the restart into the
// installed version. Listeners hear every change of the snapshot.

export type UpdatePhase = 'idle' | 'offered' | 'downloading' | 'ready' | 'error';

export interface UpdateSnapshot {
  phase: UpdatePhase;
  version: string | null;
  notes: string;
  percent: number; // 0 to 100
  // The user chose "Later" while downloading or ready: the dialog stays closed
  // until the phase changes or a check answers "available" again.
  deferred: boolean;
}

export interface UpdateOffer {
  version: string;
  notes: string;
}

export interface UpdaterAdapter {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(onProgress: (percent: number) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export interface UpdateControllerOptions {
  checkSchedule?: { initialDelayMs: number; intervalMs?: number };
  // A download asked for while one of the same adapter runs joins it (default on).
  dedupeDownloads?: boolean;
}

export type CheckResult = 'available' | 'up-to-date' | 'not-configured' | 'error';

// Thrown by an adapter whose build has no update source: nothing to try again later.
export class UpdatesNotConfigured extends Error {}

export interface UpdateController {
  subscribe(listener: (snapshot: UpdateSnapshot) => void): () => void;
  getSnapshot(): UpdateSnapshot;
  checkNow(): Promise<CheckResult>;
  accept(): void;
  dismiss(): void;
  later(): void;
  retry(): void;
  installAndRelaunch(): Promise<void>;
  startSchedule(): void;
  dispose(): void;
}

const START: UpdateSnapshot = {
  phase: 'idle',
  version: null,
  notes: '',
  percent: 0,
  deferred: false,
};

interface RunningDownload {
  done: Promise<void>;
  listeners: Set<(percent: number) => void>;
}
const runningDownloads = new WeakMap<UpdaterAdapter, RunningDownload>();

// The progress value as the bar shows it while the download runs.
export function progressPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(99, Math.max(0, Math.floor(value)));
}

function download(
  adapter: UpdaterAdapter,
  dedupe: boolean,
  onProgress: (percent: number) => void,
): Promise<void> {
  const running = dedupe ? runningDownloads.get(adapter) : undefined;
  if (running) {
    running.listeners.add(onProgress);
    return running.done;
  }
  const listeners = new Set([onProgress]);
  const done = (async () => {
    await adapter.downloadAndInstall((p) => {
      for (const listener of listeners) listener(p);
    });
  })();
  if (dedupe) {
    runningDownloads.set(adapter, { done, listeners });
    const forget = () => {
      if (runningDownloads.get(adapter)?.done === done) runningDownloads.delete(adapter);
    };
    done.then(forget, forget);
  }
  return done;
}

export function createUpdateController(
  adapter: UpdaterAdapter,
  options: UpdateControllerOptions = {},
): UpdateController {
  const dedupe = options.dedupeDownloads !== false;
  let snapshot = START;
  let offer: UpdateOffer | null = null;
  let runningCheck: Promise<CheckResult> | null = null;
  let firstTimer: ReturnType<typeof setTimeout> | null = null;
  let intervalTimer: ReturnType<typeof setInterval> | null = null;
  let scheduled = false;
  const listeners = new Set<(snapshot: UpdateSnapshot) => void>();

  function set(next: Partial<UpdateSnapshot>): void {
    const phaseChanged = next.phase !== undefined && next.phase !== snapshot.phase;
    snapshot = { ...snapshot, ...(phaseChanged ? { deferred: false } : {}), ...next };
    for (const listener of [...listeners]) listener(snapshot);
  }

  async function runCheck(): Promise<CheckResult> {
    let found: UpdateOffer | null;
    try {
      found = await adapter.check();
    } catch (failure) {
      return failure instanceof UpdatesNotConfigured ? 'not-configured' : 'error';
    }
    if (!found) return 'up-to-date';
    offer = found;
    set({ phase: 'offered', version: found.version, notes: found.notes, percent: 0 });
    return 'available';
  }

  function checkNow(): Promise<CheckResult> {
    if (snapshot.phase !== 'idle') {
      if (snapshot.deferred) set({ deferred: false });
      return Promise.resolve('available');
    }
    if (runningCheck) return runningCheck;
    runningCheck = runCheck().finally(() => {
      runningCheck = null;
    });
    return runningCheck;
  }

  function startDownload(): void {
    if (!offer || snapshot.phase === 'downloading' || snapshot.phase === 'ready') return;
    set({ phase: 'downloading', percent: 0 });
    download(adapter, dedupe, (p) => {
      if (snapshot.phase === 'downloading') set({ percent: progressPercent(p) });
    }).then(
      () => {
        if (snapshot.phase === 'downloading') set({ phase: 'ready', percent: 100 });
      },
      () => {
        if (snapshot.phase === 'downloading') set({ phase: 'error' });
      },
    );
  }

  function dismiss(): void {
    if (snapshot.phase !== 'offered' && snapshot.phase !== 'error') return;
    offer = null;
    set({ ...START });
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    getSnapshot: () => snapshot,
    checkNow,
    accept() {
      if (snapshot.phase === 'offered') startDownload();
    },
    retry() {
      if (snapshot.phase === 'error') startDownload();
    },
    dismiss,
    later() {
      if (snapshot.phase === 'offered' || snapshot.phase === 'error') return dismiss();
      if (snapshot.phase === 'downloading' || snapshot.phase === 'ready') set({ deferred: true });
    },
    async installAndRelaunch() {
      if (snapshot.phase === 'ready') await adapter.relaunch();
    },
    startSchedule() {
      const schedule = options.checkSchedule;
      if (scheduled || !schedule) return;
      scheduled = true;
      const quietly = () => void checkNow().catch(() => undefined);
      firstTimer = setTimeout(() => {
        firstTimer = null;
        quietly();
        if (schedule.intervalMs !== undefined)
          intervalTimer = setInterval(quietly, schedule.intervalMs);
      }, schedule.initialDelayMs);
    },
    dispose() {
      if (firstTimer !== null) clearTimeout(firstTimer);
      if (intervalTimer !== null) clearInterval(intervalTimer);
      firstTimer = null;
      intervalTimer = null;
    },
  };
}
