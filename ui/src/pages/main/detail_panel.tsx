// The detail panel: the whole entry, its tags with the tag picker. The text
// typed for a new tag stays while the page lives, the panel being always drawn.
import { useEffect, useRef, useState } from 'preact/hooks';
import { pictureUrl } from '../../bridge';
import { paletteColor } from '../../palette';
import { elapsed, filePaths, typeKey } from './list';
import { LongText } from './long_text';
import type { ClipDetail, Tag } from '../../records';
import { useTexts } from './page_context';
import { TagChoices } from './tag_choices';

interface Props {
  detail: ClipDetail | null;
  masking: boolean;
  tags: readonly Tag[];
  clipTags: readonly number[];
  pickerOpen: boolean;
  onClose(): void;
  onTogglePicker(): void;
  onToggleTag(tagId: number): void;
  // False when the tag was not created: the typed name stays.
  onCreateTag(name: string): Promise<boolean>;
}

function Picture({ detail }: { detail: ClipDetail }) {
  const texts = useTexts();
  const path = detail.image_path || detail.thumb_path;
  const [broken, setBroken] = useState<string | null>(null);
  if (!path || broken === path) return <div class="tv-panel-note">{texts.t('panel.imgnone')}</div>;
  return (
    <img
      class="tv-panel-img"
      src={pictureUrl(path)}
      alt={texts.t('type.image')}
      onError={() => setBroken(path)}
    />
  );
}

// The entry's HTML under every restriction of the sandbox: no scripts, no
// forms, no same origin. A click in it would give its document the keyboard,
// and no key pressed there would reach the page's key map: the frame gives the
// focus back at once, to a holder around it, and Tab never goes into it.
function RichFrame({ html, title }: { html: string; title: string }) {
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const giveBack = () => {
      const frame = holder.current?.firstElementChild;
      if (frame && document.activeElement === frame) holder.current?.focus();
    };
    // The page's window hears a blur as the focus moves into the frame; the
    // focus can be given back only once that move is done, a turn later.
    const onBlur = () => setTimeout(giveBack, 0);
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);
  return (
    <div class="tv-panel-frame" ref={holder} tabIndex={-1}>
      <iframe class="tv-panel-html" sandbox="" srcdoc={html} title={title} tabIndex={-1} />
    </div>
  );
}

function Body({ detail, masking }: { detail: ClipDetail; masking: boolean }) {
  const texts = useTexts();
  if (detail.html) {
    return <RichFrame html={detail.html} title={texts.t('type.rich')} />;
  }
  if (detail.clip_type === 'image') return <Picture key={detail.id} detail={detail} />;
  if (detail.clip_type === 'files') {
    const paths = filePaths(detail.file_paths);
    return (
      <div class="tv-panel-files">
        <div class="tv-panel-note">{texts.t('panel.files', { n: paths.length })}</div>
        {paths.map((p, i) => (
          <div key={i} class="tv-panel-path">
            {p}
          </div>
        ))}
      </div>
    );
  }
  return <LongText key={detail.id} text={detail.text ?? ''} masking={masking} />;
}

export function DetailPanel(props: Props) {
  const texts = useTexts();
  const [pickerText, setPickerText] = useState('');
  const { detail } = props;
  if (!detail) {
    return (
      <aside class="tv-panel tv-panel-idle" aria-label={texts.t('a11y.detail')}>
        <div class="tv-panel-note">{texts.t('panel.empty')}</div>
        <div class="tv-panel-hint">{texts.t('panel.hint')}</div>
      </aside>
    );
  }
  const age = elapsed(Date.now(), detail.created_at);
  const createTag = async () => {
    const name = pickerText.trim();
    if (name && (await props.onCreateTag(name))) setPickerText('');
  };
  const own = props.clipTags
    .map((id) => props.tags.find((t) => t.id === id))
    .filter((t): t is Tag => t !== undefined);
  return (
    <aside class="tv-panel" aria-label={texts.t('a11y.detail')}>
      <div class="tv-panel-head">
        <span class={`tv-type tv-type-${detail.clip_type}`}>
          {texts.t(typeKey(detail.clip_type))}
        </span>
        <div class="tv-panel-source">
          <div class="tv-panel-app">
            {detail.source_app}
            {detail.source_title ? ` · ${detail.source_title}` : ''}
          </div>
          <div class="tv-panel-time">
            {texts.t(age.key, { n: age.n })}
            {detail.pinned && <span class="tv-flag">{texts.t('flag.pinned')}</span>}
          </div>
        </div>
        <button
          type="button"
          class="tv-icon-btn"
          title={texts.t('panel.close')}
          aria-label={texts.t('panel.close')}
          onClick={props.onClose}
        >
          ×
        </button>
      </div>
      <div class="tv-panel-tags" onClick={(e) => e.stopPropagation()}>
        <span class="tv-panel-label">{texts.t('panel.tags')}</span>
        {own.map((tag) => (
          <span key={tag.id} class="tv-chip" style={{ '--chip': paletteColor(tag.color) }}>
            {tag.name}
            <button
              type="button"
              title={texts.t('tag.del')}
              aria-label={texts.t('a11y.remove_tag', { n: tag.name })}
              onClick={() => props.onToggleTag(tag.id)}
            >
              ×
            </button>
          </span>
        ))}
        <button
          type="button"
          class="tv-chip-add"
          title={texts.t('tag.addto')}
          aria-label={texts.t('tag.addto')}
          aria-expanded={props.pickerOpen}
          onClick={props.onTogglePicker}
        >
          +
        </button>
        {props.pickerOpen && (
          <div class="tv-picker" role="group" aria-label={texts.t('panel.tags')}>
            {props.tags.length === 0 ? (
              <div class="tv-panel-note">{texts.t('tag.empty')}</div>
            ) : (
              <TagChoices
                tags={props.tags}
                clipTags={props.clipTags}
                itemClass="tv-picker-tag"
                onToggle={props.onToggleTag}
              />
            )}
            <div class="tv-picker-new">
              <input
                type="text"
                class="tv-picker-input"
                placeholder={texts.t('tag.create_ph')}
                aria-label={texts.t('tag.create_ph')}
                value={pickerText}
                onInput={(e) => setPickerText(e.currentTarget.value)}
                onKeyDown={(e) => {
                  // Enter here creates the tag; it does not paste.
                  if (e.key !== 'Enter') return;
                  e.preventDefault();
                  e.stopPropagation();
                  void createTag();
                }}
              />
              <button type="button" class="tv-btn" onClick={() => void createTag()}>
                {texts.t('tag.add')}
              </button>
            </div>
          </div>
        )}
      </div>
      <div class="tv-panel-body">
        <Body detail={detail} masking={props.masking} />
      </div>
    </aside>
  );
}
