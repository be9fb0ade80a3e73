// General: launch at login, de-duplication, quick paste and the quick list's
// size, sequential paste, masking, theme and language.
import { useState } from 'preact/hooks';
import { GeneralPanel } from '../../../kit/general_panel';
import { SettingRow } from '../../../kit/setting_row';
import { Tick } from '../../../kit/tick';
import type { ThemePref } from '../../../theme';
import type { SectionContext } from './context';
import { NumberField } from './number_field';
import { onUnlessFalse } from './rules';

function isRegisterFailure(failure: unknown): boolean {
  return (
    failure !== null &&
    typeof failure === 'object' &&
    (failure as { code?: unknown }).code === 'hotkey.register_failed'
  );
}

export function GeneralSection({ ctx }: { ctx: SectionContext }) {
  const { t, settings } = ctx;
  const [autostart, setAutostart] = useState(ctx.remembered.autostart);
  const [theme, setTheme] = useState<ThemePref>(ctx.theme.getPref());

  const flipAutostart = async (enabled: boolean) => {
    // The flag follows the click at once and stays there when the change fails.
    ctx.remembered.autostart = enabled;
    setAutostart(enabled);
    try {
      await ctx.invoke('set_autostart', { enabled });
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
    }
  };

  const flipQuickPaste = async () => {
    const enabled = !onUnlessFalse(settings.quick_paste);
    try {
      await ctx.invoke('set_quick_paste', { enabled });
      ctx.updateSettings({ quick_paste: String(enabled) });
    } catch (failure) {
      // The core keeps the new value even when its hotkeys cannot be registered.
      if (isRegisterFailure(failure)) ctx.updateSettings({ quick_paste: String(enabled) });
      ctx.toast(ctx.failText(failure));
    }
  };

  const tick = (id: string, label: string, checked: boolean, onChange: (on: boolean) => void) => (
    <SettingRow label={label} for={id}>
      <Tick id={id} checked={checked} onChange={onChange} />
    </SettingRow>
  );
  const storeSwitch = (key: string) => (on: boolean) => void ctx.store(key, String(on));

  return (
    <div class="tv-set-section">
      {tick('set-autostart', t('g.autostart'), autostart, (on) => void flipAutostart(on))}
      {tick('set-dedup', t('g.dedup'), onUnlessFalse(settings.dedup), storeSwitch('dedup'))}
      {tick(
        'set-quick',
        t('g.quick'),
        onUnlessFalse(settings.quick_paste),
        () => void flipQuickPaste(),
      )}
      <SettingRow label={t('set.quickcount')} for="set-quickcount">
        <NumberField
          id="set-quickcount"
          value={settings.quick_list_count ?? '10'}
          min={3}
          max={20}
          arrows
          onCommit={(n) => void ctx.store('quick_list_count', String(n))}
        />
      </SettingRow>
      {tick(
        'set-seq',
        t('set.seq_paste'),
        onUnlessFalse(settings.seq_paste),
        storeSwitch('seq_paste'),
      )}
      {tick(
        'set-mask',
        t('g.mask'),
        onUnlessFalse(settings.mask_sensitive),
        storeSwitch('mask_sensitive'),
      )}
      <GeneralPanel
        lang={ctx.texts.getLang()}
        theme={theme}
        onTheme={(pref) => {
          ctx.theme.setPref(pref);
          setTheme(ctx.theme.getPref());
          void ctx.store('theme', pref);
        }}
        onLang={(code) => {
          ctx.texts.setLang(code);
          void ctx.store('lang', code);
        }}
      />
    </div>
  );
}
