// Sync: the Sync panel of the kit fed by `sync_status`, read again every few
// seconds while the section is shown, since uploads and their retries go on
// in the background; every failure of an action goes to the message line,
// which stays until the next message or a newer attempt's outcome.
import { useEffect, useState } from 'preact/hooks';
import { type SyncChange, SyncPanel } from '../../../kit/sync_panel';
import type { SectionContext } from './context';
import type { SyncConfigView } from '../../../records';

const NO_CONFIG: SyncConfigView = {
  enabled: false,
  serverUrl: '',
  username: '',
  remoteDir: 'Tavrin',
};

// How often the shown section reads the status again.
export const SYNC_POLL_MS = 3000;

// `sync_status`, then `sync_history`; a failure becomes the message. A
// read that finds a newer attempt than the one shown drops the message of
// an earlier action, which no longer tells the latest outcome.
export async function loadSync(ctx: SectionContext, poll = false): Promise<void> {
  const load = ++ctx.remembered.syncLoads;
  try {
    const sync = await ctx.invoke('sync_status');
    const records = await ctx.invoke('sync_history');
    // A read begun later (an action's own) knows better than this poll.
    if (poll && load !== ctx.remembered.syncLoads) return;
    const shownAt = ctx.remembered.sync?.last?.finishedAt;
    if (poll && sync.last && sync.last.finishedAt !== shownAt) ctx.remembered.syncMessage = null;
    ctx.remembered.sync = sync;
    ctx.remembered.syncRecords = Array.isArray(records) ? records : [];
  } catch (failure) {
    if (!poll) ctx.remembered.syncMessage = () => ctx.failText(failure);
  }
}

export function SyncSection({ ctx, redraw }: { ctx: SectionContext; redraw: () => void }) {
  const { t } = ctx;
  const [running, setRunning] = useState<'test' | 'now' | null>(null);
  const sync = ctx.remembered.sync;
  // The form: the stored configuration with what the user typed and the core
  // refused so far, so that a field refused alone is saved with the next one.
  const config = { ...(sync?.config ?? NO_CONFIG), ...ctx.remembered.syncDraft };

  const say = (message: () => string) => {
    ctx.remembered.syncMessage = message;
    redraw();
  };
  const reload = async () => {
    await loadSync(ctx);
    redraw();
  };

  useEffect(() => {
    let live = true;
    let busy = false;
    const timer = setInterval(() => {
      if (busy) return;
      busy = true;
      void loadSync(ctx, true).then(() => {
        busy = false;
        if (live) redraw();
      });
    }, SYNC_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const persist = async (change: SyncChange) => {
    const fields = !('enabled' in change) && !('password' in change);
    try {
      if ('enabled' in change) {
        await ctx.invoke('sync_set_enabled', { enabled: change.enabled });
      } else if ('password' in change) {
        const removal = change.password === '';
        if (removal && !(await ctx.confirm(t('sync.pwdRemoveAsk')))) return;
        await ctx.invoke('sync_set_password', { password: change.password });
        say(() => t(removal ? 'sync.pwdRemoved' : 'sync.pwdSaved'));
      } else {
        await ctx.invoke('sync_save_config', { config: { ...config, ...change } });
        // What the core refused before is saved now: its refusal no longer holds.
        if (Object.keys(ctx.remembered.syncDraft).length > 0) ctx.remembered.syncMessage = null;
        ctx.remembered.syncDraft = {};
      }
      await reload();
    } catch (failure) {
      if (fields) ctx.remembered.syncDraft = { ...ctx.remembered.syncDraft, ...change };
      say(() => ctx.failText(failure));
    }
  };

  const act = async (action: 'test' | 'now') => {
    setRunning(action);
    try {
      if (action === 'test') {
        await ctx.invoke('sync_test_connection');
        say(() => t('sync.testOk'));
      } else {
        const outcome = await ctx.invoke('sync_now');
        await loadSync(ctx);
        say(() => t('sync.saved', { uploaded: outcome.uploaded, skipped: outcome.skipped }));
      }
    } catch (failure) {
      // A failed pass is the last attempt now: the status line tells it too.
      if (action === 'now') await loadSync(ctx);
      say(() => ctx.failText(failure));
    } finally {
      setRunning(null);
    }
  };

  return (
    <div class="tv-set-section">
      <SyncPanel
        config={config}
        hasPassword={sync?.hasPassword === true}
        status={
          sync
            ? {
                phase: sync.phase?.phase ?? '',
                pending: sync.phase?.pending ?? 0,
                lastFinishedAt: sync.last?.finishedAt ?? null,
                lastError: sync.last?.error ? ctx.failText(sync.last.error) : null,
              }
            : null
        }
        running={running}
        message={ctx.remembered.syncMessage?.() ?? null}
        records={ctx.remembered.syncRecords}
        t={t}
        onPersist={(change) => void persist(change)}
        onTest={() => void act('test')}
        onSyncNow={() => void act('now')}
      />
    </div>
  );
}
