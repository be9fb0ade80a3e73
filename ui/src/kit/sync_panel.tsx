// The sync panel: the WebDAV configuration, the password (kept by the core in
// the keychain; this panel never shows it), the test and sync-now actions, the
// status line with the last attempt's outcome, and the upload history.
import './kit.css';
import { useId } from 'preact/hooks';
import { SettingRow } from './setting_row';
import { Tick } from './tick';

export interface SyncConfig {
  enabled: boolean;
  serverUrl: string;
  username: string;
  remoteDir: string;
}

export interface SyncStatusView {
  phase: string; // "disabled", "notConfigured", "idle" or "syncing"
  pending: number;
  lastFinishedAt: string | null;
  // The last attempt's failure in the page's language; null when it succeeded.
  lastError: string | null;
}

// One upload that reached the server.
export interface SyncRecordView {
  remotePath: string;
  uploadedAt: string;
}

// The newest uploads the history shows.
export const HISTORY_SHOWN = 10;

export type SyncChange =
  | { enabled: boolean }
  | { serverUrl: string }
  | { username: string }
  | { remoteDir: string }
  | { password: string };

type Translate = (key: string, params?: Record<string, string | number>) => string;

export interface SyncPanelProps {
  config: SyncConfig;
  hasPassword: boolean;
  status: SyncStatusView | null;
  running: 'test' | 'now' | null;
  message: string | null;
  records: readonly SyncRecordView[]; // newest first
  t: Translate;
  onPersist: (change: SyncChange) => void;
  onTest: () => void;
  onSyncNow: () => void;
}

// The status line: the phase, " · ", the last attempt: its failure, or when it ended.
export function syncStatusLine(status: SyncStatusView | null, t: Translate): string {
  if (!status) return '';
  const phase =
    status.phase === 'disabled'
      ? t('sync.phaseDisabled')
      : status.phase === 'notConfigured'
        ? t('sync.phaseNotConfigured')
        : status.phase === 'syncing'
          ? t('sync.phaseSyncing', { n: status.pending })
          : t('sync.phaseIdle');
  const last =
    status.lastFinishedAt === null
      ? t('sync.neverSynced')
      : status.lastError !== null
        ? t('sync.lastFailed', { at: status.lastFinishedAt, error: status.lastError })
        : t('sync.lastSync', { at: status.lastFinishedAt });
  return `${phase} · ${last}`;
}

function value(e: Event): string {
  return (e.currentTarget as HTMLInputElement).value;
}

export function SyncPanel(props: SyncPanelProps) {
  const { config, t, onPersist, running } = props;
  const ids = useId();
  const id = (name: string) => `${ids}-${name}`;

  function onBlurText(field: 'serverUrl' | 'username' | 'remoteDir', allowEmpty: boolean) {
    return (e: Event) => {
      const text = value(e).trim();
      if (text === config[field] || (!allowEmpty && text === '')) return;
      onPersist({ [field]: text } as SyncChange);
    };
  }

  // A field that starts with the configured text and saves a changed one when left.
  function textRow(
    field: 'serverUrl' | 'username' | 'remoteDir',
    label: string,
    inputMode: 'url' | 'text',
    placeholder: string | undefined,
    allowEmpty: boolean,
  ) {
    return (
      <SettingRow label={t(label)} for={id(field)}>
        <input
          key={config[field]}
          id={id(field)}
          class="kit-input"
          type="text"
          inputMode={inputMode}
          autocomplete="off"
          spellcheck={false}
          defaultValue={config[field]}
          placeholder={placeholder}
          onBlur={onBlurText(field, allowEmpty)}
        />
      </SettingRow>
    );
  }

  function onPasswordKey(e: KeyboardEvent) {
    if (e.key !== 'Enter') return;
    // The press is the field's: the dialog it may open must not take it too.
    e.preventDefault();
    const input = e.currentTarget as HTMLInputElement;
    // An empty Enter asks to remove the stored password; with none stored it has nothing to do.
    if (input.value === '' && !props.hasPassword) return;
    const password = input.value;
    input.value = '';
    onPersist({ password });
  }

  return (
    <div class="kit-panel kit-sync">
      <SettingRow label={t('sync.enable')} for={id('enabled')}>
        <Tick
          id={id('enabled')}
          checked={config.enabled}
          onChange={(enabled) => onPersist({ enabled })}
        />
      </SettingRow>
      {textRow('serverUrl', 'sync.serverUrl', 'url', t('sync.serverUrlPlaceholder'), true)}
      {textRow('username', 'sync.username', 'text', undefined, true)}
      <SettingRow
        label={t('sync.password')}
        for={id('password')}
        hint={
          <span class={`kit-sync-pwd${props.hasPassword ? ' is-set' : ''}`}>
            {t(props.hasPassword ? 'sync.passwordStored' : 'sync.passwordNotStored')}
          </span>
        }
      >
        <input
          id={id('password')}
          class="kit-input"
          type="password"
          autocomplete="new-password"
          placeholder={t('sync.passwordPlaceholder')}
          onKeyDown={onPasswordKey}
        />
      </SettingRow>
      {textRow('remoteDir', 'sync.remoteDir', 'text', t('sync.remoteDirPlaceholder'), false)}
      <SettingRow label={t('sync.actions')}>
        <div class="kit-btn-row">
          <button type="button" class="kit-btn" disabled={running !== null} onClick={props.onTest}>
            {t(running === 'test' ? 'sync.testing' : 'sync.testConnection')}
          </button>
          <button
            type="button"
            class="kit-btn is-primary"
            disabled={running !== null}
            onClick={props.onSyncNow}
          >
            {t(running === 'now' ? 'sync.syncing' : 'sync.syncNow')}
          </button>
        </div>
      </SettingRow>
      <div class="kit-sync-status" role="status" aria-live="polite">
        {syncStatusLine(props.status, t)}
      </div>
      {props.message !== null && <div class="kit-sync-message">{props.message}</div>}
      <div class="kit-sync-history">
        <div class="kit-sync-history-title">{t('sync.historyTitle')}</div>
        {props.records.length === 0 ? (
          <div class="kit-sync-history-count">{t('sync.historyEmpty')}</div>
        ) : (
          <>
            <div class="kit-sync-history-count">{String(props.records.length)}</div>
            <ul class="kit-sync-history-list">
              {props.records.slice(0, HISTORY_SHOWN).map((record) => (
                <li key={`${record.uploadedAt} ${record.remotePath}`}>
                  <span class="kit-sync-history-at">{record.uploadedAt}</span>
                  <span class="kit-sync-history-path">{record.remotePath}</span>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}
