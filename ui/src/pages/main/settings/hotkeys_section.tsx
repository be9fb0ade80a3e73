// Hotkeys: the recorder for the three global hotkeys and the modifier of the
// digit quick paste. While a recording runs, every key press goes to the
// recorder first and reaches neither the page's keyboard map nor the browser.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { SelectBox } from '../../../kit/select_box';
import { SettingRow } from '../../../kit/setting_row';
import type { SectionContext } from './context';
import { hotkeyLabel, recordKey } from './rules';

const HOTKEYS = [
  { key: 'evoke_hotkey', label: 'a.evoke', fallback: 'Ctrl+Backquote' },
  { key: 'quick_list_hotkey', label: 'set.quicklist', fallback: 'Ctrl+Alt+KeyQ' },
  { key: 'seq_hotkey', label: 'set.seq_hotkey', fallback: 'Ctrl+Alt+V' },
] as const;

export function HotkeysSection({ ctx }: { ctx: SectionContext }) {
  const { t, settings } = ctx;
  const [recording, setRecordingKey] = useState<string | null>(null);

  const startRecording = (key: string | null) => {
    setRecordingKey(key);
    ctx.setRecording(key !== null);
  };

  // Listening starts with the render that shows the recording, not after the
  // next paint: a key pressed right after the click belongs to the recorder.
  useLayoutEffect(() => {
    if (recording === null) return;
    // The application's own global hotkeys would take their combinations
    // before the page sees them: the window holds the keyboard meanwhile.
    ctx.invoke('shell:keyboard_grab', { grab: true }).catch(() => undefined);
    // Leaving the window ends the recording, as hiding it does.
    const onBlur = () => startRecording(null);
    window.addEventListener('blur', onBlur);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const result = recordKey(e);
      if ('ignore' in result) return;
      startRecording(null);
      if ('combo' in result) void save(recording, result.combo);
    };
    // Capture on the window: before the page's own handlers see the key.
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
      ctx.invoke('shell:keyboard_grab', { grab: false }).catch(() => undefined);
    };
  }, [recording]);

  // A recording left running when the view closes must not keep Escape from the page.
  useEffect(() => () => ctx.setRecording(false), []);

  const save = async (key: string, hotkey: string) => {
    try {
      await ctx.invoke('set_hotkey', { key, hotkey });
      ctx.updateSettings({ [key]: hotkey });
      ctx.toast(`${t('toast.hk')}: ${hotkeyLabel(hotkey)}`);
    } catch (failure) {
      ctx.toast(ctx.failText(failure), true);
    }
  };

  const row = (h: (typeof HOTKEYS)[number]) => (
    <SettingRow key={h.key} label={t(h.label)} for={`set-${h.key}`}>
      <button
        id={`set-${h.key}`}
        type="button"
        // Read as the hotkey's label followed by the combination it holds.
        aria-labelledby={`set-${h.key}-label set-${h.key}`}
        class={`kit-btn tv-set-hotkey${recording === h.key ? ' is-recording' : ''}`}
        onClick={() => {
          startRecording(h.key);
          ctx.toast(t('toast.rec'));
        }}
      >
        {recording === h.key ? t('set.recording') : hotkeyLabel(settings[h.key] ?? h.fallback)}
      </button>
    </SettingRow>
  );

  return (
    <div class="tv-set-section">
      <h3 class="tv-set-heading">{t('sec.hotkeys')}</h3>
      {/* Kept in place while not recording, so the rows do not move when a recording starts. */}
      <p
        class="tv-set-hint tv-set-rec"
        aria-hidden={recording === null}
        style={{ visibility: recording === null ? 'hidden' : 'visible' }}
      >
        {t('toast.rec')}
      </p>
      {row(HOTKEYS[0])}
      {row(HOTKEYS[1])}
      <SettingRow label={t('set.quick_mod')} for="set-quick-mod">
        <SelectBox
          id="set-quick-mod"
          value={settings.quick_mod ?? 'Ctrl+Alt'}
          label={t('set.quick_mod')}
          options={['Ctrl+Alt', 'Ctrl', 'Alt', 'Win'].map((m) => ({ value: m, label: m }))}
          onChange={(v) => void ctx.store('quick_mod', v)}
        />
      </SettingRow>
      {row(HOTKEYS[2])}
    </div>
  );
}
