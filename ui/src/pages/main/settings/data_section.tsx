// Data: the data directory, export to a text file, clearing the history, and
// the statistics of the last opening.
import { useState } from 'preact/hooks';
import type { SectionContext } from './context';
import { usageMb } from './rules';

export function DataSection({ ctx }: { ctx: SectionContext }) {
  const { t } = ctx;
  const [stats, setStats] = useState(ctx.remembered.stats);

  const exportAll = async () => {
    try {
      const path = await ctx.invoke('shell:save_dialog', {
        defaultPath: 'tavrin_app_export.txt',
        filters: [{ name: t('d.export_filter'), extensions: ['txt'] }],
      });
      if (path === null || path === undefined) return;
      const n = await ctx.invoke('export_texts', { path });
      ctx.toast(t('toast.exported', { n }));
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
    }
  };

  const clearAll = async () => {
    if (!(await ctx.confirm(t('confirm.clear')))) return;
    try {
      await ctx.invoke('clear_history');
      ctx.onHistoryCleared();
    } catch {
      // A failed clear shows nothing; the list still shows what holds.
      return;
    }
    // The figures of before the clear would stand until the next opening.
    try {
      ctx.remembered.stats = await ctx.invoke('get_stats');
      setStats(ctx.remembered.stats);
    } catch {
      // the old figures stay
    }
  };

  const tiles: [string, string][] = stats
    ? [
        [String(stats.total), t('st.total')],
        [String(stats.day), t('st.day')],
        [String(stats.week), t('st.week')],
        [usageMb(stats.db_bytes, stats.images_bytes), t('st.usage')],
      ]
    : [];

  return (
    <div class="tv-set-section">
      <div class="tv-set-block">
        <div class="kit-row-label">{t('d.path')}</div>
        <code class="tv-set-path">{ctx.remembered.dataDir}</code>
      </div>
      <div class="kit-btn-row tv-set-data-actions">
        <button type="button" class="kit-btn" onClick={() => void exportAll()}>
          {t('d.export')}
        </button>
        <button type="button" class="kit-btn is-danger" onClick={() => void clearAll()}>
          {t('d.clear')}
        </button>
      </div>
      <h3 class="tv-set-heading">{t('sec.stats')}</h3>
      {stats && (
        <div class="tv-set-tiles">
          {tiles.map(([value, label]) => (
            <div key={label} class="tv-set-tile">
              <div class="tv-set-tile-value">{value}</div>
              <div class="tv-set-tile-label">{label}</div>
            </div>
          ))}
        </div>
      )}
      {stats && stats.top_apps.length > 0 && (
        <table class="tv-set-apps-table">
          <thead>
            <tr>
              <th>{t('st.app')}</th>
              <th>{t('st.count')}</th>
            </tr>
          </thead>
          <tbody>
            {stats.top_apps.map(([app, count]) => (
              <tr key={app}>
                <td>{app}</td>
                <td>{count}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
