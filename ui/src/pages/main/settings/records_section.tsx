// Records: the size and age limits of the history and the capture exclusions.
import { SettingRow } from '../../../kit/setting_row';
import { Tick } from '../../../kit/tick';
import type { SectionContext } from './context';
import { NumberField } from './number_field';
import { appsToText, textToApps } from './rules';

export function RecordsSection({ ctx }: { ctx: SectionContext }) {
  const { t, settings } = ctx;

  const numberField = (id: string, key: string, fallback: string, min: number, max: number) => (
    <NumberField
      id={id}
      value={settings[key] ?? fallback}
      min={min}
      max={max}
      onCommit={(n) => void ctx.store(key, String(n))}
    />
  );

  return (
    <div class="tv-set-section">
      <SettingRow label={t('h.max')} for="set-max">
        {numberField('set-max', 'max_clips', '500', 100, 10000)}
      </SettingRow>
      <SettingRow label={t('h.expire')} for="set-expire">
        {numberField('set-expire', 'expire_days', '0', 0, 3650)}
      </SettingRow>
      <h3 class="tv-set-heading">{t('sec.excl')}</h3>
      <SettingRow label={t('e.skipimg')} for="set-skipimg">
        <Tick
          id="set-skipimg"
          checked={settings.skip_images === 'true'}
          onChange={(on) => void ctx.store('skip_images', String(on))}
        />
      </SettingRow>
      <SettingRow label={t('e.skipfiles')} for="set-skipfiles">
        <Tick
          id="set-skipfiles"
          checked={settings.skip_files === 'true'}
          onChange={(on) => void ctx.store('skip_files', String(on))}
        />
      </SettingRow>
      <div class="tv-set-block">
        <label class="kit-row-label" for="set-apps">
          {t('e.apps')}
        </label>
        <textarea
          id="set-apps"
          class="kit-input tv-set-apps"
          rows={4}
          spellcheck={false}
          defaultValue={appsToText(settings.excluded_apps)}
          onBlur={(e) => void ctx.store('excluded_apps', textToApps(e.currentTarget.value))}
        />
      </div>
    </div>
  );
}
