// The search bar: field, tag filter control with its panel, total count, gear.
import type { RefObject } from 'preact';
import { useId } from 'preact/hooks';
import { paletteColor } from '../../palette';
import { filterLabel } from './list';
import type { Tag } from '../../records';
import { useTexts } from './page_context';

interface Props {
  fieldRef: RefObject<HTMLInputElement | null>;
  query: string;
  tags: readonly Tag[];
  tagFilter: readonly number[];
  filterOpen: boolean;
  total: number;
  onQuery(text: string): void;
  onToggleFilterPanel(): void;
  onFilterTag(tagId: number, on: boolean): void;
  onSettings(): void;
}

export function SearchBar(props: Props) {
  const texts = useTexts();
  const label = filterLabel(props.tagFilter, props.tags);
  const filterTextId = useId();
  const filterTitleId = useId();
  return (
    <div class="tv-search">
      <svg class="tv-search-icon" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="7" cy="7" r="4.5" />
        <path d="M10.5 10.5L14 14" />
      </svg>
      <input
        ref={props.fieldRef}
        type="text"
        class="tv-search-field"
        placeholder={texts.t('search.ph')}
        aria-label={texts.t('search.ph')}
        value={props.query}
        spellcheck={false}
        onInput={(e) => props.onQuery(e.currentTarget.value)}
      />
      <div class="tv-filter" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          class={label.text === null ? 'tv-filter-btn' : 'tv-filter-btn is-on'}
          title={texts.t('sel.filter')}
          aria-label={texts.t('sel.filter')}
          aria-describedby={filterTextId}
          aria-expanded={props.filterOpen}
          onClick={props.onToggleFilterPanel}
        >
          {label.color !== null && (
            <span class="tv-tag-dot" style={{ background: paletteColor(label.color) }} />
          )}
          <span class="tv-filter-text" id={filterTextId}>
            {label.text ?? texts.t('sel.all')}
          </span>
          <span class="tv-filter-sign" aria-hidden="true">
            ›
          </span>
        </button>
        {props.filterOpen && (
          <div class="tv-filter-panel" role="group" aria-labelledby={filterTitleId}>
            <div class="tv-filter-title" id={filterTitleId}>
              {texts.t('sel.filter')}
            </div>
            {props.tags.length === 0 ? (
              <div class="tv-panel-note">{texts.t('tag.empty')}</div>
            ) : (
              props.tags.map((tag) => (
                <label key={tag.id} class="tv-filter-tag">
                  <input
                    type="checkbox"
                    checked={props.tagFilter.includes(tag.id)}
                    onChange={(e) => props.onFilterTag(tag.id, e.currentTarget.checked)}
                  />
                  <span class="tv-tag-dot" style={{ background: paletteColor(tag.color) }} />
                  {tag.name}
                </label>
              ))
            )}
          </div>
        )}
      </div>
      <span class="tv-count">{texts.t('stat.count', { n: props.total })}</span>
      <button
        type="button"
        class="tv-icon-btn tv-gear"
        title={texts.t('gear.title')}
        aria-label={texts.t('gear.title')}
        onClick={props.onSettings}
      >
        <svg viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="8" cy="8" r="2.2" />
          <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
        </svg>
      </button>
    </div>
  );
}
