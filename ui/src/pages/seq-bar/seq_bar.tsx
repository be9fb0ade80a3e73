// The sequential-paste bar: one line of progress and a cancel button. The core
// places, shows and hides the window; the page only draws what it is told.
import { useEffect, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { TextService } from '../../texts';

export interface SeqProgress {
  index: number;
  total: number;
  hotkey: string;
}

export function seqMessage(texts: TextService, progress: SeqProgress): string {
  return progress.index === 0
    ? texts.t('seqbar.start', { hk: progress.hotkey, n: progress.total })
    : texts.t('seqbar.progress', { i: progress.index, n: progress.total });
}

export function SeqBar(props: { invoke: Invoke; texts: TextService; progress: SeqProgress }) {
  const { invoke, texts, progress } = props;
  return (
    <div class="sb">
      <span class="sb-dot" aria-hidden="true" />
      <span class="sb-msg" role="status">
        {seqMessage(texts, progress)}
      </span>
      <button
        type="button"
        class="sb-cancel"
        title={texts.t('seqbar.cancel')}
        aria-label={texts.t('seqbar.cancel')}
        onClick={() => invoke('seq_clear').catch(() => {})}
      >
        ×
      </button>
    </div>
  );
}

// The bar with its state: the last progress event replaces what it shows.
export function SeqBarPage(props: {
  invoke: Invoke;
  texts: TextService;
  listen: <T>(event: string, callback: (payload: T) => void) => () => void;
  onSettings?: (settings: Record<string, string>) => void;
}) {
  const { invoke, texts, listen, onSettings } = props;
  const [progress, setProgress] = useState<SeqProgress>({ index: 0, total: 0, hotkey: '' });
  const [, setLang] = useState(texts.getLang());
  useEffect(() => {
    const stop = listen<Partial<SeqProgress>>('seq-progress', (payload) =>
      setProgress({
        index: Number(payload?.index) || 0,
        total: Number(payload?.total) || 0,
        hotkey: typeof payload?.hotkey === 'string' ? payload.hotkey : '',
      }),
    );
    // The language and theme are read at load and again whenever either
    // changes: the bar never takes the focus, so nothing else would tell it.
    const readSettings = () =>
      invoke('get_settings')
        .then((settings) => {
          onSettings?.(settings);
          texts.setLang(settings.lang ?? 'en');
          setLang(texts.getLang());
        })
        .catch(() => {});
    const stopChanges = listen('settings-changed', () => void readSettings());
    void readSettings();
    return () => {
      stop();
      stopChanges();
    };
  }, []);
  return <SeqBar invoke={invoke} texts={texts} progress={progress} />;
}
