// The page of the window `main`: the history list with search, tag filter,
// selection, detail panel, context menu and the keyboard map, and the settings
// view in the same place. It reaches the core only through commands, and
// finds new entries by polling their count.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Invoke, listen as Listen } from '../../bridge';
import { errorText } from '../../error_text';
import { maskingOn } from '../../mask';
import type { TextService } from '../../texts';
import type { ThemeController } from '../../theme';
import { ClipList, historyTop } from './clip_list';
import { ContextMenu, type MenuState } from './context_menu';
import { DetailPanel } from './detail_panel';
import { ResizeEdges, WindowHeader } from './header';
import { decideKey, type KeyPress } from './keys';
import {
  currentClip,
  filterClips,
  ROW_HEIGHT,
  splitBlocks,
  stepIndex,
  tagsOf,
  toggledTags,
} from './list';
import type { AiAction, ClipDetail, ClipDto, PasteMode, Tag, TagMap } from '../../records';
import {
  Dialog,
  type DialogState,
  focusOpenDialog,
  SelectionBar,
  Toast,
  type ToastState,
} from './overlays';
import { PageContext } from './page_context';
import { menuX } from './placement';
import { SearchBar } from './search_bar';
import { createSettingsServices, type Settings, SettingsView, UpdateLayer } from './settings_slot';

export const LIST_LIMIT = 10000;
export const POLL_MS = 2000;

const ignore = () => {};

function keyOrigin(target: EventTarget | null, search: HTMLInputElement | null): KeyPress['from'] {
  if (target && target === search) return 'search';
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return 'field';
  if (target instanceof Element && target.closest('.tv-menu, .tv-filter, .tv-panel-tags')) {
    return 'control';
  }
  return 'other';
}

interface Props {
  texts: TextService;
  theme: ThemeController;
  invoke: Invoke;
  listen: typeof Listen;
}

export function MainPage({ texts, theme, invoke, listen }: Props) {
  const [, setLang] = useState(texts.getLang());
  const [clips, setClips] = useState<ClipDto[]>([]);
  const [total, setTotal] = useState(0);
  const [loadError, setLoadError] = useState('');
  const [query, setQuery] = useState('');
  const [tagFilter, setTagFilter] = useState<number[]>([]);
  const [detail, setDetail] = useState<ClipDetail | null>(null);
  // The current clip is remembered by id, so a list load cannot move it onto another clip.
  const [currentId, setCurrentId] = useState<number | null>(null);
  const [selection, setSelection] = useState<number[]>([]);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagMap, setTagMap] = useState<TagMap>({});
  const [filterOpen, setFilterOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerText, setPickerText] = useState('');
  const [settings, setSettings] = useState<Settings>({});
  const [toast, setToast] = useState<ToastState | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const [maximized, setMaximized] = useState(false);

  const services = useMemo(() => ({ texts, invoke }), [texts, invoke]);
  const settingsServices = useMemo(() => createSettingsServices(invoke, listen), []);
  const searchRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const historyRef = useRef<HTMLDivElement>(null);
  const lastCount = useRef<number | null>(null);
  const toastSerial = useRef(0);
  // The latest tags and tag map, for answers that arrive after a render.
  const tagsRef = useRef<Tag[]>(tags);
  tagsRef.current = tags;
  const tagMapRef = useRef<TagMap>(tagMap);
  tagMapRef.current = tagMap;
  const detailRef = useRef(detail);
  detailRef.current = detail;
  const keyHandler = useRef<(event: KeyboardEvent) => void>(ignore);

  const masking = maskingOn(settings.mask_sensitive);
  const aiReady = settings.ai_api_key_set === '1';
  const filtered = useMemo(
    () => filterClips(clips, tagMap, tagFilter, query),
    [clips, tagMap, tagFilter, query],
  );
  const blocks = useMemo(() => splitBlocks(filtered), [filtered]);
  // A clip whose detail is on its way is already the target of the keys.
  const [askedDetail, setAskedDetail] = useState<number | null>(null);
  const askedRef = useRef<number | null>(null);
  const current = currentClip(filtered, askedDetail ?? detail?.id ?? null, currentId);

  // ---- loads ----------------------------------------------------------------

  const showToast = (text: string, error = false) =>
    setToast({ text, error, serial: ++toastSerial.current });
  const failText = (failure: unknown) => errorText(failure, texts);

  // The count is read before the list: an entry that arrives between the two
  // answers is then in the list or makes the next poll see a new count. Read
  // the other way round, the count could hold it while the list does not, and
  // the poll would never load it.
  const loadList = async () => {
    try {
      const count = await invoke<number>('get_clip_count');
      const list = await invoke<ClipDto[]>('get_clips', { limit: LIST_LIMIT });
      setClips(list);
      setTotal(count);
      lastCount.current = count;
      setLoadError('');
    } catch (failure) {
      setLoadError(failText(failure));
    }
  };

  const loadTags = async () => {
    try {
      const [list, map] = await Promise.all([
        invoke<Tag[]>('list_tags'),
        invoke<TagMap>('get_tag_map'),
      ]);
      setTags(list);
      tagsRef.current = list;
      setTagMap(map);
      tagMapRef.current = map;
      // A filter on a tag that is gone would hide every clip under the "all tags" label.
      setTagFilter((old) => {
        const kept = old.filter((id) => list.some((t) => t.id === id));
        return kept.length === old.length ? old : kept;
      });
    } catch (failure) {
      setLoadError(failText(failure));
    }
  };

  const readMaximized = () =>
    invoke<boolean>('shell:window_is_maximized')
      .then((m) => setMaximized(m === true))
      .catch(ignore);

  // ---- start ---------------------------------------------------------------

  useEffect(() => {
    const stops: (() => void)[] = [texts.subscribe((lang) => setLang(lang))];
    (async () => {
      try {
        setSettings(await invoke<Settings>('get_settings'));
      } catch {
        // start-up reads ignore failures
      }
      try {
        const pref = await invoke<string | null>('get_setting', { key: 'theme' });
        if (pref === 'light' || pref === 'dark') theme.setPref(pref);
      } catch {
        // as above
      }
      try {
        const lang = await invoke<string | null>('get_setting', { key: 'lang' });
        if (lang) texts.setLang(lang);
      } catch {
        // as above
      }
    })();
    void loadList();
    void loadTags();
    const pollCount = async () => {
      try {
        const count = await invoke<number>('get_clip_count');
        if (count !== lastCount.current) void loadList();
      } catch {
        // the poll ignores failures
      }
    };
    // The poll rests while the window is hidden: showing it gives the page the
    // focus, and the focus reloads the list anyway.
    let poll: ReturnType<typeof setInterval> | undefined;
    const restWhileHidden = () => {
      if (document.hidden) {
        clearInterval(poll);
        poll = undefined;
      } else if (poll === undefined) {
        poll = setInterval(() => void pollCount(), POLL_MS);
      }
    };
    restWhileHidden();
    document.addEventListener('visibilitychange', restWhileHidden);
    stops.push(() => {
      clearInterval(poll);
      document.removeEventListener('visibilitychange', restWhileHidden);
    });
    // A press in the page since the window last lost the focus: the window
    // may learn of its focus only after a click that came right after the
    // show, and the clicked row then stays the target of the keys.
    let pressedSinceBlur = false;
    const onPress = () => (pressedSinceBlur = true);
    const onBlur = () => (pressedSinceBlur = false);
    const onFocus = () => {
      void loadList();
      // A dialog left open keeps the focus: keys typed now belong to it.
      if (focusOpenDialog() || pressedSinceBlur) return;
      searchRef.current?.focus();
    };
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('pointerdown', onPress, true);
    stops.push(() => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('pointerdown', onPress, true);
    });
    stops.push(listen('open-settings', () => setSettingsOpen(true)));
    window.addEventListener('resize', readMaximized);
    stops.push(() => window.removeEventListener('resize', readMaximized));
    void readMaximized();
    // Keys pressed while nothing has the focus go to the document, not to the page's root.
    const onKey = (event: KeyboardEvent) => keyHandler.current(event);
    document.addEventListener('keydown', onKey);
    stops.push(() => document.removeEventListener('keydown', onKey));
    stops.push(settingsServices.start());
    return () => stops.forEach((stop) => stop());
  }, []);

  // ---- actions ---------------------------------------------------------------

  const scrollToTop = () => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  };

  const changeQuery = (text: string) => {
    setQuery(text);
    setCurrentId(null);
    scrollToTop();
  };

  const changeFilter = (tagId: number, on: boolean) => {
    setTagFilter((old) =>
      on ? (old.includes(tagId) ? old : [...old, tagId]) : old.filter((id) => id !== tagId),
    );
    setCurrentId(null);
    scrollToTop();
  };

  const showDetail = async (clip: ClipDto) => {
    askedRef.current = clip.id;
    setAskedDetail(clip.id);
    try {
      const full = await invoke<ClipDetail>('get_clip_detail', { id: clip.id });
      // Only the clip asked for last is shown, whatever order the answers arrive in.
      if (askedRef.current !== clip.id) return;
      if (detailRef.current?.id !== full.id) setPickerOpen(false);
      setDetail(full);
    } catch (failure) {
      if (askedRef.current !== clip.id) return;
      setLoadError(failText(failure));
    }
    askedRef.current = null;
    setAskedDetail(null);
  };

  const paste = async (clip: ClipDto | null, mode: PasteMode) => {
    if (!clip) return;
    try {
      const sent = await invoke<boolean>('paste_clip', { id: clip.id, mode });
      if (sent) await invoke('shell:window_hide').catch(ignore);
      else showToast(texts.t('toast.manual'));
    } catch (failure) {
      showToast(failText(failure), true);
    }
  };

  const copyOne = async (clip: ClipDto) => {
    try {
      await invoke('copy_selected', { ids: [clip.id] });
      showToast(texts.t('toast.copied'));
    } catch {
      // a failed copy shows nothing
    }
  };

  const mergeCopy = async () => {
    const ids = selection;
    try {
      await invoke('copy_selected', { ids });
      showToast(texts.t('toast.merge', { n: ids.length }));
      setSelection([]);
    } catch {
      // as above
    }
  };

  const seqPaste = async () => {
    try {
      await invoke('seq_enqueue', { ids: selection });
      setSelection([]);
      await invoke('shell:window_hide').catch(ignore);
    } catch (failure) {
      showToast(failText(failure), true);
    }
  };

  const ask = (question: string) =>
    new Promise<boolean>((resolve) =>
      setDialog({
        kind: 'confirm',
        question,
        answer: (ok) => {
          setDialog(null);
          resolve(ok);
        },
      }),
    );

  const askText = (message: string, initial: string) =>
    new Promise<string | null>((resolve) =>
      setDialog({
        kind: 'prompt',
        message,
        initial,
        answer: (text) => {
          setDialog(null);
          resolve(text);
        },
      }),
    );

  // The clip to delete is fixed when the user asks, not when OK is pressed.
  const deleteClip = async (id: number) => {
    if (!(await ask(texts.t('confirm.delclip')))) return;
    try {
      await invoke('delete_clip', { id });
    } catch {
      return;
    }
    setDetail((old) => (old?.id === id ? null : old));
    setSelection((old) => old.filter((x) => x !== id));
    void loadList();
  };

  const togglePin = async (clip: ClipDto) => {
    const pinned = !clip.pinned;
    try {
      await invoke('toggle_pin', { id: clip.id, pinned });
    } catch {
      setMenu(null);
      return;
    }
    setMenu(null);
    void loadList();
    setDetail((old) => (old?.id === clip.id ? { ...old, pinned } : old));
  };

  const setClipTags = (clipId: number, tagIds: number[]) => {
    tagMapRef.current = { ...tagMapRef.current, [String(clipId)]: tagIds };
    setTagMap(tagMapRef.current);
    invoke('set_clip_tags', { clipId, tagIds }).catch(ignore);
  };

  const toggleTag = (clipId: number, tagId: number) =>
    setClipTags(clipId, toggledTags(tagsOf(tagMapRef.current, clipId), tagId));

  const createTag = async () => {
    const name = pickerText.trim();
    const clip = detail;
    if (!name || !clip) return;
    let id: number | null;
    try {
      id = await invoke<number | null>('create_tag', { name });
    } catch (failure) {
      showToast(failText(failure));
      return;
    }
    setPickerText('');
    await loadTags();
    const tagId = id ?? tagsRef.current.find((t) => t.name === name)?.id;
    if (tagId === undefined) return;
    const had = tagsOf(tagMapRef.current, clip.id);
    if (!had.includes(tagId)) setClipTags(clip.id, [...had, tagId]);
  };

  const runAi = async (clip: ClipDto, action: AiAction) => {
    setMenu(null);
    let custom: string | null = null;
    if (action === 'custom') {
      const answer = await askText(texts.t('ai.custom'), '');
      custom = answer?.trim() ?? '';
      if (!custom) return;
    }
    showToast(texts.t('toast.ai_running'));
    try {
      await invoke('ai_run', { id: clip.id, action, custom });
      showToast(texts.t('toast.ai_done'));
      void loadList();
    } catch (failure) {
      showToast(failText(failure), true);
    }
  };

  const move = (by: 1 | -1) => {
    if (filtered.length === 0) return;
    const at = currentId === null ? -1 : filtered.findIndex((c) => c.id === currentId);
    const next = filtered[stepIndex(at, by, filtered.length)];
    setCurrentId(next.id);
    void showDetail(next);
    const box = scrollRef.current;
    if (!box) return;
    if (next.pinned) {
      box.scrollTop = 0;
    } else {
      const position = blocks.history.indexOf(next);
      box.scrollTop = historyTop(box, historyRef.current) + position * ROW_HEIGHT;
    }
  };

  // ---- events ----------------------------------------------------------------

  const rowHandlers = {
    onClick(clip: ClipDto, event: MouseEvent) {
      if (menu) return setMenu(null);
      if (event.ctrlKey || event.metaKey) {
        setSelection((old) =>
          old.includes(clip.id) ? old.filter((id) => id !== clip.id) : [...old, clip.id],
        );
        return;
      }
      if (selection.length > 0) setSelection([]);
      setCurrentId(clip.id);
      void showDetail(clip);
    },
    onDoubleClick(clip: ClipDto) {
      void paste(clip, 'original');
    },
    onContextMenu(clip: ClipDto, event: MouseEvent) {
      event.preventDefault();
      event.stopPropagation();
      setMenu({ clip, x: menuX(event.clientX, window.innerWidth), y: event.clientY });
    },
  };

  // Opened from the keyboard: under the current clip's row, its first item focused.
  const openMenuByKey = () => {
    if (!current) return;
    const row = document.querySelector(`.tv-row[data-id="${current.id}"]`);
    const box = (row ?? scrollRef.current)?.getBoundingClientRect();
    const x = (box?.left ?? 0) + 40;
    const y = row && box ? box.bottom - 8 : (box?.top ?? 0) + 8;
    setMenu({ clip: current, x: menuX(x, window.innerWidth), y, focus: true });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const decision = decideKey(
      {
        key: event.key,
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        alt: event.altKey,
        meta: event.metaKey,
        from: keyOrigin(event.target, searchRef.current),
      },
      {
        dialogOpen: dialog !== null,
        settingsOpen,
        recording,
        filterOpen,
        pickerOpen,
        menuOpen: menu !== null,
        selection: selection.length,
        textSelected: (window.getSelection()?.toString() ?? '') !== '',
      },
    );
    if (!decision.action) return;
    if (decision.prevent) event.preventDefault();
    const action = decision.action;
    switch (action.do) {
      case 'close-settings':
        return setSettingsOpen(false);
      case 'close-filter':
        return setFilterOpen(false);
      case 'close-picker':
        return setPickerOpen(false);
      case 'close-menu':
        return setMenu(null);
      case 'hide':
        return void invoke('shell:window_hide').catch(ignore);
      case 'paste':
        return void paste(current, action.mode);
      case 'merge-copy':
        return void mergeCopy();
      case 'copy-current':
        return void (current && copyOne(current));
      case 'move':
        return move(action.by);
      case 'delete':
        return void (current && deleteClip(current.id));
      case 'focus-search':
        return searchRef.current?.focus();
      case 'open-menu':
        return openMenuByKey();
    }
  };

  keyHandler.current = onKeyDown;

  const closePopups = () => {
    setMenu(null);
    setPickerOpen(false);
    setFilterOpen(false);
  };

  const menuClip = menu?.clip;
  return (
    <PageContext.Provider value={services}>
      <div class="tv-main" onClick={closePopups} onContextMenu={(e) => e.preventDefault()}>
        <WindowHeader maximized={maximized} />
        {settingsOpen ? (
          <SettingsView
            services={settingsServices}
            settings={settings}
            updateSettings={(changes) => setSettings((old) => ({ ...old, ...changes }))}
            replaceSettings={setSettings}
            theme={theme}
            onTagCreated={(id) => setTagFilter((old) => (old.includes(id) ? old : [...old, id]))}
            onTagDeleted={(id) => setTagFilter((old) => old.filter((x) => x !== id))}
            onHistoryCleared={() => {
              setDetail(null);
              setSelection([]);
              void loadList();
            }}
            tags={tags}
            tagMap={tagMap}
            reloadTags={loadTags}
            recolorTag={(id, color) => {
              tagsRef.current = tagsRef.current.map((t) => (t.id === id ? { ...t, color } : t));
              setTags(tagsRef.current);
            }}
            toast={showToast}
            confirm={ask}
            prompt={askText}
            setRecording={setRecording}
            close={() => setSettingsOpen(false)}
          />
        ) : null}
        <div class="tv-body" hidden={settingsOpen}>
          <SearchBar
            fieldRef={searchRef}
            query={query}
            tags={tags}
            tagFilter={tagFilter}
            filterOpen={filterOpen}
            total={total}
            onQuery={changeQuery}
            onToggleFilterPanel={() => setFilterOpen((open) => !open)}
            onFilterTag={changeFilter}
            onSettings={() => setSettingsOpen(true)}
          />
          {loadError && (
            <div class="tv-load-error" role="alert">
              {loadError}
            </div>
          )}
          <div class="tv-content">
            <ClipList
              blocks={blocks}
              query={query}
              masking={masking}
              selection={selection}
              activeId={detail?.id ?? null}
              currentId={current?.id ?? null}
              empty={filtered.length === 0}
              welcome={clips.length === 0}
              scrollRef={scrollRef}
              historyRef={historyRef}
              {...rowHandlers}
            />
            <DetailPanel
              detail={detail}
              masking={masking}
              tags={tags}
              clipTags={detail ? tagsOf(tagMap, detail.id) : []}
              pickerOpen={pickerOpen}
              pickerText={pickerText}
              onClose={() => setDetail(null)}
              onTogglePicker={() => setPickerOpen((open) => !open)}
              onPickerText={setPickerText}
              onToggleTag={(tagId) => detail && toggleTag(detail.id, tagId)}
              onCreateTag={() => void createTag()}
            />
          </div>
          {selection.length > 0 && (
            <SelectionBar
              count={selection.length}
              onCopy={() => void mergeCopy()}
              onSeq={() => void seqPaste()}
              onCancel={() => setSelection([])}
            />
          )}
        </div>
        {menu && menuClip && (
          <ContextMenu
            menu={menu}
            tags={tags}
            clipTags={tagsOf(tagMap, menuClip.id)}
            aiReady={aiReady}
            onCopy={() => {
              setMenu(null);
              void copyOne(menuClip);
            }}
            onPin={() => void togglePin(menuClip)}
            onDelete={() => {
              setMenu(null);
              void deleteClip(menuClip.id);
            }}
            onAi={(action) => void runAi(menuClip, action)}
            onToggleTag={(tagId) => toggleTag(menuClip.id, tagId)}
          />
        )}
        <Toast toast={toast} onDone={() => setToast(null)} />
        {dialog && <Dialog dialog={dialog} />}
        <UpdateLayer services={settingsServices} lang={texts.getLang()} />
        {!maximized && <ResizeEdges />}
      </div>
    </PageContext.Provider>
  );
}
