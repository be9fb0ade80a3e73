// The context menu of a list row, with its two submenus.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AiAction, ClipDto, Tag } from '../../records';
import { useTexts } from './page_context';
import { TagChoices } from './tag_choices';
import { menuY, submenuFlips, type Flips } from './placement';

export interface MenuState {
  clip: ClipDto;
  x: number;
  y: number;
  // Opened from the keyboard: the first item takes the focus.
  focus?: boolean;
}

interface Props {
  menu: MenuState;
  tags: readonly Tag[];
  clipTags: readonly number[];
  aiReady: boolean;
  onCopy(): void;
  onPin(): void;
  onDelete(): void;
  onAi(action: AiAction): void;
  onToggleTag(tagId: number): void;
}

type Sub = 'ai' | 'tags';

const AI_ITEMS: [AiAction, string][] = [
  ['translate', 'menu.ai_translate'],
  ['summarize', 'menu.ai_summarize'],
  ['polish', 'menu.ai_polish'],
  ['custom', 'menu.ai_custom'],
];

export function ContextMenu(props: Props) {
  const texts = useTexts();
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(props.menu.y);
  const [open, setOpen] = useState<{ sub: Sub; flips: Flips } | null>(null);
  const { clip } = props.menu;

  // A new opening closes the submenu; once drawn, the menu stays inside the window.
  useLayoutEffect(() => {
    setOpen(null);
    const height = box.current?.offsetHeight ?? 0;
    setTop(menuY(props.menu.y, window.innerHeight, height));
    if (props.menu.focus) box.current?.querySelector('button')?.focus();
  }, [props.menu]);

  const openSub = (sub: Sub, entry: HTMLElement) => {
    // The note of a missing key takes about two rows more.
    const rows = sub === 'ai' ? AI_ITEMS.length + (props.aiReady ? 0 : 2) : props.tags.length;
    const r = entry.getBoundingClientRect();
    setOpen({ sub, flips: submenuFlips(r, rows, window.innerWidth, window.innerHeight) });
  };
  const subProps = (sub: Sub) => ({
    onMouseEnter: (e: MouseEvent) => openSub(sub, e.currentTarget as HTMLElement),
    onFocusIn: (e: FocusEvent) => {
      if (open?.sub !== sub) openSub(sub, e.currentTarget as HTMLElement);
    },
    onMouseLeave: () => setOpen(null),
  });
  const subClass = () =>
    'tv-submenu' + (open?.flips.left ? ' is-left' : '') + (open?.flips.up ? ' is-up' : '');

  const textual = clip.clip_type === 'text' || clip.clip_type === 'rich';
  return (
    <div
      ref={box}
      class="tv-menu"
      role="menu"
      aria-label={texts.t('a11y.menu')}
      style={{ left: `${props.menu.x}px`, top: `${top}px` }}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.preventDefault()}
    >
      <button type="button" role="menuitem" class="tv-menu-item" onClick={props.onCopy}>
        {texts.t('menu.copy')}
      </button>
      <button type="button" role="menuitem" class="tv-menu-item" onClick={props.onPin}>
        {texts.t(clip.pinned ? 'menu.unpin' : 'menu.pin')}
      </button>
      <div class="tv-menu-sep" role="separator" />
      {textual && (
        <div class="tv-menu-sub" data-sub="ai" {...subProps('ai')}>
          <button
            type="button"
            role="menuitem"
            class="tv-menu-item tv-menu-parent"
            aria-haspopup="menu"
            aria-expanded={open?.sub === 'ai'}
          >
            {texts.t('menu.ai')}
            <span class="tv-menu-arrow" aria-hidden="true">
              ›
            </span>
          </button>
          {open?.sub === 'ai' && (
            <div class={subClass()} role="menu" aria-label={texts.t('menu.ai')}>
              {/* Why the actions are off, inside the submenu: a tooltip on its
                  entry would cover the submenu. */}
              {!props.aiReady && <div class="tv-menu-note">{texts.t('menu.ai_need_key')}</div>}
              {AI_ITEMS.map(([action, key]) => (
                <button
                  type="button"
                  key={action}
                  role="menuitem"
                  class="tv-menu-item"
                  disabled={!props.aiReady}
                  onClick={() => props.onAi(action)}
                >
                  {texts.t(key)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {props.tags.length > 0 && (
        <div class="tv-menu-sub" data-sub="tags" {...subProps('tags')}>
          <button
            type="button"
            role="menuitem"
            class="tv-menu-item tv-menu-parent"
            aria-haspopup="menu"
            aria-expanded={open?.sub === 'tags'}
          >
            {texts.t('menu.tag')}
            <span class="tv-menu-arrow" aria-hidden="true">
              ›
            </span>
          </button>
          {open?.sub === 'tags' && (
            <div
              class={subClass() + ' tv-submenu-tags'}
              role="menu"
              aria-label={texts.t('menu.tag')}
            >
              <TagChoices
                tags={props.tags}
                clipTags={props.clipTags}
                itemClass="tv-menu-item"
                onToggle={props.onToggleTag}
              />
            </div>
          )}
        </div>
      )}
      <div class="tv-menu-sep" role="separator" />
      <button type="button" role="menuitem" class="tv-menu-item is-danger" onClick={props.onDelete}>
        {texts.t('menu.del')}
      </button>
    </div>
  );
}
