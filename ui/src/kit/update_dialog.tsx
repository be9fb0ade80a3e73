// The modal dialog of the update controller, drawn while an update is in
// play. Its texts follow the page's language, with English where a language
// has none. "Later" is offered in every phase: while downloading or ready it
// only closes the dialog, and the download goes on.
import './kit.css';
import { useEffect, useRef } from 'preact/hooks';
import type { UpdateSnapshot } from './update_controller';

interface DialogTexts {
  title: string;
  later: string;
  updateNow: string;
  downloading: string;
  ready: string;
  install: string;
  failed: string;
  retry: string;
}

const TEXTS: Record<string, DialogTexts> = {
  en: {
    title: 'New version ',
    later: 'Later',
    updateNow: 'Update now',
    downloading: 'Downloading update… ',
    ready: 'Update downloaded and ready to install.',
    install: 'Install and Restart',
    failed: 'Update download failed.',
    retry: 'Retry',
  },
  zh: {
    title: '新版本 ',
    later: '稍后',
    updateNow: '立即更新',
    downloading: '正在下载更新… ',
    ready: '更新已下载，可以安装。',
    install: '安装并重启',
    failed: '更新下载失败。',
    retry: '重试',
  },
  de: {
    title: 'Neue Version ',
    later: 'Später',
    updateNow: 'Jetzt aktualisieren',
    downloading: 'Update wird heruntergeladen… ',
    ready: 'Update heruntergeladen und bereit zur Installation.',
    install: 'Installieren und neu starten',
    failed: 'Download des Updates fehlgeschlagen.',
    retry: 'Erneut versuchen',
  },
  ja: {
    title: '新しいバージョン ',
    later: '後で',
    updateNow: '今すぐ更新',
    downloading: 'アップデートをダウンロード中… ',
    ready: 'アップデートのダウンロードが完了し、インストールの準備ができました。',
    install: 'インストールして再起動',
    failed: 'アップデートのダウンロードに失敗しました。',
    retry: '再試行',
  },
  es: {
    title: 'Nueva versión ',
    later: 'Más tarde',
    updateNow: 'Actualizar ahora',
    downloading: 'Descargando actualización… ',
    ready: 'Actualización descargada y lista para instalar.',
    install: 'Instalar y reiniciar',
    failed: 'Error al descargar la actualización.',
    retry: 'Reintentar',
  },
};

export function updateDialogTexts(lang: string): DialogTexts {
  return TEXTS[lang] ?? TEXTS.en;
}

export interface UpdateDialogProps {
  snapshot: UpdateSnapshot;
  lang: string;
  onAccept: () => void;
  onLater: () => void;
  onRetry: () => void;
  onInstall: () => void;
}

export function UpdateDialog({
  snapshot,
  lang,
  onAccept,
  onLater,
  onRetry,
  onInstall,
}: UpdateDialogProps) {
  const t = updateDialogTexts(lang);
  const { phase, percent } = snapshot;
  const primary = useRef<HTMLButtonElement>(null);
  const laterButton = useRef<HTMLButtonElement>(null);

  // The focus moves into the dialog, so its keys reach it and not the page behind.
  useEffect(() => {
    (primary.current ?? laterButton.current)?.focus();
  }, [phase, snapshot.deferred]);

  if (phase === 'idle' || snapshot.deferred) return null;

  function onKeyDown(e: KeyboardEvent) {
    // A modal dialog: no key pressed inside it acts on the page behind.
    e.stopPropagation();
    if (e.key !== 'Escape') return;
    e.preventDefault();
    onLater();
  }

  const bar = (
    <div
      class="kit-upd-bar"
      role="progressbar"
      aria-labelledby="kit-upd-title"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
    >
      <div class="kit-upd-fill" style={{ width: `${percent}%` }} />
    </div>
  );
  const later = (
    <button ref={laterButton} type="button" class="kit-btn" onClick={onLater}>
      {t.later}
    </button>
  );

  return (
    <div class="kit-modal-veil">
      <div
        class="kit-modal kit-upd"
        role="dialog"
        aria-modal="true"
        aria-labelledby="kit-upd-title"
        onKeyDown={onKeyDown}
        tabIndex={-1}
      >
        <h2 id="kit-upd-title" class="kit-modal-title">
          {t.title + (snapshot.version ?? '')}
        </h2>
        {phase === 'offered' && snapshot.notes !== '' && (
          <p class="kit-upd-notes">{snapshot.notes}</p>
        )}
        {(phase === 'downloading' || phase === 'ready') && bar}
        {phase === 'downloading' && (
          <p class="kit-upd-status" aria-live="polite">
            {`${t.downloading}${percent}%`}
          </p>
        )}
        {phase === 'ready' && <p class="kit-upd-status">{t.ready}</p>}
        {phase === 'error' && <p class="kit-upd-status is-danger">{t.failed}</p>}
        <div class="kit-modal-actions">
          {later}
          {phase === 'offered' && (
            <button ref={primary} type="button" class="kit-btn is-primary" onClick={onAccept}>
              {t.updateNow}
            </button>
          )}
          {phase === 'ready' && (
            <button ref={primary} type="button" class="kit-btn is-primary" onClick={onInstall}>
              {t.install}
            </button>
          )}
          {phase === 'error' && (
            <button ref={primary} type="button" class="kit-btn is-primary" onClick={onRetry}>
              {t.retry}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
