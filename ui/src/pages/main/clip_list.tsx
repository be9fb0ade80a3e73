// The list: the pinned block built in full, the history block as a tall space
// in which only the rows near the viewport are built.
import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { maskSensitive } from '../../mask';
import {
  elapsed,
  highlightPieces,
  ROW_HEIGHT,
  rowWindow,
  shownPreview,
  typeKey,
  type Blocks,
} from './list';
import type { ClipDto } from '../../records';
import { useTexts } from './page_context';

// The list is one list box that takes the keyboard focus; its current row is
// the selected option, the one a screen reader reads as the arrows move it.
const rowElementId = (clipId: number) => `tv-clip-${clipId}`;

export interface RowHandlers {
  onClick(clip: ClipDto, event: MouseEvent): void;
  onDoubleClick(clip: ClipDto): void;
  onContextMenu(clip: ClipDto, event: MouseEvent): void;
}

interface RowProps extends RowHandlers {
  clip: ClipDto;
  top?: number;
  query: string;
  masking: boolean;
  selected: boolean;
  active: boolean;
  current: boolean;
  now: number;
  // Its place in the filtered list (from 1) and that list's length.
  position: number;
  count: number;
}

function Preview({ id, text, query }: { id: string; text: string; query: string }) {
  return (
    <div class="tv-row-preview" id={id}>
      {highlightPieces(text, query).map((piece, i) =>
        piece.hit ? <mark key={i}>{piece.text}</mark> : piece.text,
      )}
    </div>
  );
}

export function Row(props: RowProps) {
  const texts = useTexts();
  const { clip } = props;
  const preview = shownPreview(clip, texts.t);
  const shown = props.masking ? maskSensitive(preview) : preview;
  const age = elapsed(props.now, clip.created_at);
  const classes = ['tv-row'];
  if (props.selected) classes.push('is-selected');
  if (props.active) classes.push('is-active');
  if (props.current) classes.push('is-current');
  const id = rowElementId(clip.id);
  return (
    <div
      class={classes.join(' ')}
      id={id}
      role="option"
      aria-selected={props.current}
      // Read as its preview and type; the source and age follow as its description.
      aria-labelledby={`${id}-preview ${id}-type`}
      aria-describedby={`${id}-meta`}
      aria-posinset={props.position}
      aria-setsize={props.count}
      data-id={clip.id}
      style={props.top === undefined ? undefined : { top: `${props.top}px` }}
      onClick={(e) => props.onClick(clip, e)}
      onDblClick={() => props.onDoubleClick(clip)}
      onContextMenu={(e) => props.onContextMenu(clip, e)}
    >
      <span class={props.selected ? 'tv-dot is-on' : 'tv-dot'} aria-hidden="true" />
      <span class={`tv-type tv-type-${clip.clip_type}`} id={`${id}-type`}>
        {texts.t(typeKey(clip.clip_type))}
      </span>
      <div class="tv-row-body">
        <Preview id={`${id}-preview`} text={shown} query={props.query} />
        <div class="tv-row-meta" id={`${id}-meta`}>
          {clip.source_app} · {texts.t(age.key, { n: age.n })}
          {clip.pinned && (
            <>
              {/* Read between the age and the flag, which the eye tells apart by colour. */}
              <span class="tv-sr-only">, </span>
              <span class="tv-flag">{texts.t('flag.pinned')}</span>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

interface ListProps extends RowHandlers {
  blocks: Blocks;
  query: string;
  masking: boolean;
  selection: readonly number[];
  activeId: number | null;
  currentId: number | null;
  // Nothing to show, and whether the history holds nothing at all.
  empty: boolean;
  welcome: boolean;
  scrollRef: RefObject<HTMLDivElement | null>;
  pinnedRef: RefObject<HTMLDivElement | null>;
  historyRef: RefObject<HTMLDivElement | null>;
}

function EmptyList({ welcome }: { welcome: boolean }) {
  const texts = useTexts();
  if (!welcome) {
    return (
      <div class="tv-empty">
        <div class="tv-empty-title">{texts.t('empty.nomatch')}</div>
        <div>{texts.t('empty.tryother')}</div>
      </div>
    );
  }
  return (
    <div class="tv-empty">
      <div class="tv-empty-title">{texts.t('empty.welcome')}</div>
      <div>{texts.t('empty.copy')}</div>
      <div class="tv-empty-keys">
        <div>
          <b>Ctrl+`</b> {texts.t('ob1')}
        </div>
        <div>
          <b>Enter</b> {texts.t('ob2')}
        </div>
        <div>
          <b>Ctrl+Alt+Q</b> {texts.t('ob3')}
        </div>
        <div>
          <b>Ctrl+Alt+1~9</b> {texts.t('ob4')}
        </div>
      </div>
    </div>
  );
}

// Where a block starts inside the scrolling list, in the list's own content
// coordinates (offsetTop would count from the page's positioned root).
export function blockTop(list: HTMLElement, block: HTMLElement | null): number {
  if (!block) return 0;
  return block.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
}

export function ClipList(props: ListProps) {
  const texts = useTexts();
  const { blocks, scrollRef, pinnedRef, historyRef } = props;
  const [view, setView] = useState({ offset: 0, height: 0 });

  // The window follows every scroll and every size change of the viewport.
  useLayoutEffect(() => {
    const box = scrollRef.current;
    if (!box) return;
    const measure = () => {
      const top = blockTop(box, historyRef.current);
      setView((old) => {
        const next = { offset: box.scrollTop - top, height: box.clientHeight };
        return old.offset === next.offset && old.height === next.height ? old : next;
      });
    };
    measure();
    box.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(box);
    return () => {
      box.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, [scrollRef, historyRef, blocks.pinned.length, props.empty]);

  if (props.empty) {
    return (
      <div class="tv-list" ref={scrollRef}>
        <EmptyList welcome={props.welcome} />
      </div>
    );
  }

  const now = Date.now();
  const selected = new Set(props.selection);
  const count = blocks.pinned.length + blocks.history.length;
  const row = (clip: ClipDto, position: number, top?: number) => (
    <Row
      key={clip.id}
      clip={clip}
      top={top}
      query={props.query}
      masking={props.masking}
      selected={selected.has(clip.id)}
      active={clip.id === props.activeId}
      current={clip.id === props.currentId}
      now={now}
      position={position}
      count={count}
      onClick={props.onClick}
      onDoubleClick={props.onDoubleClick}
      onContextMenu={props.onContextMenu}
    />
  );
  const win = rowWindow(view.offset, view.height, blocks.history.length);
  const built: ClipDto[] = blocks.history.slice(win.first, win.end);
  const currentBuilt =
    props.currentId !== null &&
    [...blocks.pinned, ...built].some((clip) => clip.id === props.currentId);
  return (
    <div
      class="tv-list"
      ref={scrollRef}
      role="listbox"
      aria-label={texts.t('a11y.list')}
      tabIndex={0}
      aria-activedescendant={currentBuilt ? rowElementId(props.currentId!) : undefined}
    >
      {/* The rows' own meta line says which are pinned. The blocks are no
          nodes of their own for assistive technology: the options are the
          list box's children, which is where its selection is looked for. */}
      {blocks.pinned.length > 0 && (
        <>
          <div class="tv-section" aria-hidden="true">
            {texts.t('sec.pinned')}
          </div>
          <div class="tv-pinned" role="none" ref={pinnedRef}>
            {blocks.pinned.map((clip, i) => row(clip, i + 1))}
          </div>
          <div class="tv-section" aria-hidden="true">
            {texts.t('sec.history')}
          </div>
        </>
      )}
      <div
        class="tv-history"
        role="none"
        ref={historyRef}
        style={{ height: `${blocks.history.length * ROW_HEIGHT}px` }}
      >
        {built.map((clip, i) =>
          row(clip, blocks.pinned.length + win.first + i + 1, (win.first + i) * ROW_HEIGHT),
        )}
      </div>
    </div>
  );
}
