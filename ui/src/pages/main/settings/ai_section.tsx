// The model service: protocol, base address, key and model. The key field
// never shows a stored key; its placeholder only tells that one is set, and
// an empty Enter removes it after asking.
import { SelectBox } from '../../../kit/select_box';
import { SettingRow } from '../../../kit/setting_row';
import type { SectionContext } from './context';

const OFFICIAL_BASE = 'https://api.openai.com/v1';

export function AiSection({ ctx }: { ctx: SectionContext }) {
  const { t, settings } = ctx;
  const protocol = settings.ai_protocol === 'anthropic' ? 'anthropic' : 'openai';
  // Leaving the field stores its trimmed text, an empty one too.
  const trimmedField = (
    id: string,
    label: string,
    key: string,
    inputMode: 'url' | 'text',
    placeholder: string,
  ) => (
    <SettingRow label={t(label)} for={id}>
      <input
        id={id}
        class="kit-input"
        type="text"
        inputMode={inputMode}
        spellcheck={false}
        defaultValue={settings[key] ?? ''}
        placeholder={placeholder}
        onBlur={(e) => void ctx.store(key, e.currentTarget.value.trim())}
      />
    </SettingRow>
  );

  const keySet = settings.ai_api_key_set === '1';
  const storeKey = async (field: HTMLInputElement) => {
    const key = field.value.trim();
    if (key === '') return;
    try {
      await ctx.invoke('set_setting', { key: 'ai_api_key', value: key });
      // The page keeps only the fact that a key is stored, never the key.
      field.value = '';
      ctx.updateSettings({ ai_api_key_set: '1' });
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
    }
  };
  // An empty key in the keychain is no key: the core then reports none stored.
  const removeKey = async () => {
    if (!(await ctx.confirm(t('ai.keyRemoveAsk')))) return;
    try {
      await ctx.invoke('set_setting', { key: 'ai_api_key', value: '' });
      ctx.updateSettings({ ai_api_key_set: '' });
      ctx.toast(t('ai.keyRemoved'));
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
    }
  };

  return (
    <div class="tv-set-section">
      <h3 class="tv-set-heading">{t('sec.ai')}</h3>
      <p class="tv-set-hint">{t('ai.hint')}</p>
      <SettingRow label={t('ai.protocol.label')} for="set-ai-protocol">
        <SelectBox
          id="set-ai-protocol"
          value={protocol}
          label={t('ai.protocol.label')}
          options={[
            { value: 'openai', label: t('ai.protocol.openai') },
            { value: 'anthropic', label: t('ai.protocol.anthropic') },
          ]}
          onChange={(v) => void ctx.store('ai_protocol', v)}
        />
      </SettingRow>
      {trimmedField('set-ai-base', 'ai.baseurl', 'ai_base_url', 'url', OFFICIAL_BASE)}
      <SettingRow label={t('ai.key')} for="set-ai-key">
        <input
          id="set-ai-key"
          class="kit-input"
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder={keySet ? '••••••••' : ''}
          onBlur={(e) => void storeKey(e.currentTarget)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            // The press is the field's: the dialog it may open must not take it too.
            e.preventDefault();
            const field = e.currentTarget;
            if (field.value.trim() !== '') void storeKey(field);
            else if (keySet) void removeKey();
          }}
        />
      </SettingRow>
      {trimmedField('set-ai-model', 'ai.model', 'ai_model', 'text', 'gpt-4o-mini')}
    </div>
  );
}
