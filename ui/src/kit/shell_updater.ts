// The page's updater adapter over the shell's self-updater. A check that finds
// an update keeps it as the pending offer; the download reports a percentage
// computed from the shell's "Started" and "Progress" events.
import type { Invoke, listen as Listen } from '../bridge';
import { type UpdaterAdapter, UpdatesNotConfigured } from './update_controller';

export interface ShellOffer {
  version: string;
  notes?: string | null;
  date?: string | null;
}

interface DownloadEvent {
  event: 'Started' | 'Progress' | 'Finished';
  data?: { contentLength?: number; chunkLength?: number };
}

const NOT_CONFIGURED = 'updates are not configured in this build';

export function createShellUpdater(invoke: Invoke, listen: typeof Listen): UpdaterAdapter {
  let pending: ShellOffer | null = null;
  return {
    async check() {
      let found: ShellOffer | null;
      try {
        found = await invoke('shell:updater_check');
      } catch (failure) {
        // The shell's answer for a build made without an update server.
        if (failure === NOT_CONFIGURED) throw new UpdatesNotConfigured(NOT_CONFIGURED);
        throw failure;
      }
      pending = found ?? null;
      if (!pending) return null;
      return { version: pending.version, notes: pending.notes ?? '' };
    },
    async downloadAndInstall(onProgress) {
      if (!pending) {
        console.warn('downloadAndInstall called without a pending update offer');
        return;
      }
      let received = 0;
      let total = 0;
      const stop = listen<DownloadEvent>('update-download', (e) => {
        if (e.event === 'Started') {
          received = 0;
          total = e.data?.contentLength ?? 0;
        } else if (e.event === 'Progress') {
          received += e.data?.chunkLength ?? 0;
          if (total > 0) onProgress(Math.floor((received / total) * 100));
        }
      });
      try {
        await invoke('shell:updater_download_and_install');
      } finally {
        stop();
      }
    },
    async relaunch() {
      await invoke('shell:restart');
    },
  };
}
