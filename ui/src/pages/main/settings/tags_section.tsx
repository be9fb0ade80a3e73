// Tags: create, recolour, rename and delete, with the number of entries that
// carry each tag.
import { useEffect, useState } from 'preact/hooks';
import { PALETTE_NAMES, paletteColor } from '../../../palette';
import type { Tag } from '../../../records';
import type { SectionContext } from './context';

export function TagsSection({ ctx }: { ctx: SectionContext }) {
  const { t } = ctx;
  const [name, setName] = useState('');
  const [stripOf, setStripOf] = useState<number | null>(null);

  // The counts come from the tag map, which the list does not keep up to
  // date when entries go (deleted, pruned, cleared): it is read again when
  // the section is shown and whenever the entries change under it.
  useEffect(() => {
    void ctx.reloadTags();
  }, [ctx.clips]);

  const counts = new Map<number, number>();
  for (const ids of Object.values(ctx.tagMap))
    for (const id of ids) counts.set(id, (counts.get(id) ?? 0) + 1);

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    try {
      const id = await ctx.invoke('create_tag', { name: trimmed });
      if (id === null) return ctx.toast(t('toast.duptag'));
      setName('');
      await ctx.reloadTags();
      ctx.onTagCreated(id);
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
    }
  };

  // The colour shows at once wherever the page draws the tag; a failure
  // loads the tags again, with the colour that holds.
  const recolor = async (tag: Tag, color: number) => {
    ctx.recolorTag(tag.id, color);
    setStripOf(null);
    try {
      await ctx.invoke('set_tag_color', { id: tag.id, color });
    } catch (failure) {
      ctx.toast(ctx.failText(failure));
      await ctx.reloadTags();
    }
  };

  const rename = async (tag: Tag) => {
    const answer = await ctx.prompt(t('prompt.rename'), tag.name);
    const trimmed = answer?.trim() ?? '';
    if (trimmed === '') return;
    try {
      const renamed = await ctx.invoke('rename_tag', { id: tag.id, name: trimmed });
      if (renamed === false) ctx.toast(t('toast.dupname'));
    } catch {
      // A failed rename shows nothing; the list below tells what holds.
    }
    await ctx.reloadTags();
  };

  const remove = async (tag: Tag) => {
    if (!(await ctx.confirm(t('confirm.deltag', { n: tag.name })))) return;
    try {
      await ctx.invoke('delete_tag', { id: tag.id });
      ctx.onTagDeleted(tag.id);
    } catch {
      // A failed delete shows nothing; the list below tells what holds.
    }
    await ctx.reloadTags();
  };

  return (
    <div class="tv-set-section">
      <div class="tv-set-tag-new">
        <input
          class="kit-input"
          type="text"
          value={name}
          placeholder={t('tag.new')}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            e.stopPropagation();
            void create();
          }}
        />
        <button type="button" class="kit-btn is-primary" onClick={() => void create()}>
          {t('tag.add')}
        </button>
      </div>
      {ctx.tags.length === 0 && <p class="tv-set-hint">{t('tag.empty')}</p>}
      {ctx.tags.map((tag) => {
        const color = tag.color;
        return (
          <div key={tag.id} class="tv-set-tag">
            <div class="tv-set-tag-row">
              <button
                type="button"
                class="tv-set-tag-dot"
                title={t('panel.color')}
                aria-label={t('a11y.tag_color', { n: tag.name })}
                aria-expanded={stripOf === tag.id}
                style={{ background: paletteColor(color) }}
                onClick={() => setStripOf(stripOf === tag.id ? null : tag.id)}
              />
              <span class="tv-set-tag-name" id={`tv-set-tag-${tag.id}`}>
                {tag.name}
              </span>
              <span class="tv-set-tag-count">{counts.get(tag.id) ?? 0}</span>
              <button
                type="button"
                class="kit-btn"
                aria-describedby={`tv-set-tag-${tag.id}`}
                onClick={() => void rename(tag)}
              >
                {t('tag.rename')}
              </button>
              <button
                type="button"
                class="kit-btn is-danger"
                aria-describedby={`tv-set-tag-${tag.id}`}
                onClick={() => void remove(tag)}
              >
                {t('tag.del')}
              </button>
            </div>
            {stripOf === tag.id && (
              <div class="tv-set-strip" role="group" aria-label={t('a11y.colors')}>
                {PALETTE_NAMES.map((colorName, i) => (
                  <button
                    key={i}
                    type="button"
                    class={`tv-set-swatch${i === color ? ' is-current' : ''}`}
                    aria-label={t(`a11y.color.${colorName}`)}
                    aria-pressed={i === color}
                    style={{ background: paletteColor(i) }}
                    onClick={() => void recolor(tag, i)}
                  />
                ))}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
