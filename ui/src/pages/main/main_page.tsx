// The page of the window `main`: the history list with search, tag filter,
// selection, detail panel, context menu and the keyboard map, and the settings
// view in the same place. It reaches the core only through commands, and
// finds new entries by polling their count.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Invoke, listen as Listen } from '../../bridge';
import { errorText } from '../../error_text';
import { maskingOn } from '../../mask';
import type { ClipDto } from '../../records';
import type { TextService } from '../../texts';
import type { ThemeController } from '../../theme';
import { clipActions } from './clip_actions';
import { ClipList } from './clip_list';
import { ContextMenu } from './context_menu';
import { DetailPanel } from './detail_panel';
import { ResizeEdges, WindowHeader } from './header';
import type { KeyAction } from './keys';
import { currentClip, filterClips, newestClip, splitBlocks, tagsOf } from './list';
import { Dialog, SelectionBar, Toast } from './overlays';
import { PageContext } from './page_context';
import { SearchBar } from './search_bar';
import { Tooltips } from './tooltips';
import { createSettingsServices, SettingsView, UpdateLayer } from './settings_slot';
import { useDetail } from './use_detail';
import { useDialogs } from './use_dialogs';
import { useHistory } from './use_history';
import { useKeyMap } from './use_key_map';
import { useListCursor } from './use_list_cursor';
import { useMaximized } from './use_maximized';
import { usePageSettings } from './use_page_settings';
import { useRowMenu } from './use_row_menu';
import { useShows } from './use_shows';
import { useTags } from './use_tags';
import { useToast } from './use_toast';
import { useWindowFocus } from './use_window_focus';

interface Props {
  texts: TextService;
  theme: ThemeController;
  invoke: Invoke;
  listen: typeof Listen;
}

export function MainPage({ texts, theme, invoke, listen }: Props) {
  const services = useMemo(() => ({ texts, invoke }), [texts, invoke]);
  const settingsServices = useMemo(() => createSettingsServices(invoke, listen), []);
  const failText = (failure: unknown) => errorText(failure, texts);
  const searchRef = useRef<HTMLInputElement>(null);

  // The order of the hooks is the order of the start-up reads.
  const [settings, setSettings] = usePageSettings(invoke, texts, theme);
  const history = useHistory(invoke, failText);
  const showLoadFailure = (failure: unknown) => history.setLoadError(failText(failure));
  const toast = useToast();
  const tags = useTags(invoke, showLoadFailure, (failure) => toast.show(failText(failure)));
  useWindowFocus(() => void history.loadList(), searchRef);
  const [settingsOpen, setSettingsOpen] = useState(false);
  useEffect(() => listen('open-settings', () => setSettingsOpen(true)), []);
  const maximized = useMaximized(invoke);

  const [query, setQuery] = useState('');
  const [selection, setSelection] = useState<number[]>([]);
  const [filterOpen, setFilterOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const dialogs = useDialogs();
  const rowMenu = useRowMenu();
  const cursor = useListCursor();
  const detail = useDetail(invoke, showLoadFailure, () => setPickerOpen(false));

  const closePopups = () => {
    rowMenu.close();
    setPickerOpen(false);
    setFilterOpen(false);
  };

  const masking = maskingOn(settings.mask_sensitive);
  const aiReady = settings.ai_api_key_set === '1';
  const filtered = useMemo(
    () =>
      filterClips(history.clips, tags.tagMap, tags.filter, query, (size) =>
        texts.t('preview.image', size),
      ),
    [history.clips, tags.tagMap, tags.filter, query, texts.getLang()],
  );
  const blocks = useMemo(() => splitBlocks(filtered), [filtered]);

  // From a hide until the user picks a clip or a list of their own, the
  // current clip is the newest entry, whatever the loads bring: a show then
  // starts on what was copied last, and Enter pastes it.
  const [fresh, setFresh] = useState(true);
  const freshRef = useRef(fresh);
  freshRef.current = fresh;
  const settle = () => {
    freshRef.current = false;
    setFresh(false);
  };
  // The list load of the last show, which the keys that act on the current clip wait for.
  const showLoad = useRef<Promise<ClipDto[]> | null>(null);
  const noteShown = useShows(
    () => {
      freshRef.current = true;
      setFresh(true);
      setQuery('');
      setSelection([]);
      tags.clearFilter();
      closePopups();
      cursor.reset();
    },
    () => {
      const load = history.loadList();
      showLoad.current = load;
      void load.finally(() => {
        if (showLoad.current === load) showLoad.current = null;
      });
    },
  );
  const newest = fresh ? newestClip(filtered) : null;
  const current = newest ?? currentClip(filtered, detail.targetId, cursor.currentId);
  useEffect(() => {
    // A click may have come between the render and this effect.
    if (!freshRef.current) return;
    if (newest && detail.targetId !== newest.id) void detail.show(newest);
    else if (fresh && !newest && detail.detail) detail.close();
  }, [newest?.id, fresh]);
  // The clip a key acts on: once the show's list load has answered, while the
  // fresh start holds, the newest entry of that answer.
  const withCurrent = (act: (clip: ClipDto | null) => unknown) => {
    const load = showLoad.current;
    if (!load || !freshRef.current) return void act(current);
    void load.then((clips) => act(freshRef.current ? newestClip(clips) : current));
  };
  const actions = clipActions({
    invoke,
    texts,
    failText,
    toast: toast.show,
    dialogs,
    selection,
    setSelection,
    detail,
    closeMenu: rowMenu.close,
    reload: () => void history.loadList(),
  });

  const pointAt = (clip: ClipDto) => {
    settle();
    cursor.pointAt(clip.id);
    void detail.show(clip);
  };

  // A window hidden while its key is still down never hears that key's
  // release, and the web view then drops the next press of the key: the
  // Escape that hides the window hides it once it is let go.
  const hiding = useRef(false);
  const hideOnRelease = () => {
    if (hiding.current) return;
    hiding.current = true;
    const hide = () => {
      document.removeEventListener('keyup', onRelease, true);
      window.removeEventListener('blur', hide);
      hiding.current = false;
      invoke('shell:window_hide').catch(() => {});
    };
    const onRelease = (event: KeyboardEvent) => event.key === 'Escape' && hide();
    document.addEventListener('keyup', onRelease, true);
    window.addEventListener('blur', hide);
  };

  const runKey = (action: KeyAction) => {
    // A key may come before the page heard of the show it follows.
    noteShown();
    switch (action.do) {
      case 'close-settings':
        return setSettingsOpen(false);
      case 'close-filter':
        return setFilterOpen(false);
      case 'close-picker':
        return setPickerOpen(false);
      case 'close-menu':
        return rowMenu.close();
      case 'hide':
        return hideOnRelease();
      case 'paste':
        return withCurrent((clip) => actions.paste(clip, action.mode));
      case 'merge-copy':
        return void actions.mergeCopy();
      case 'copy-current':
        return withCurrent((clip) => clip && actions.copyOne(clip));
      case 'move': {
        const next = cursor.step(filtered, blocks, action.by, newest ? newest.id : undefined);
        settle();
        return void (next && detail.show(next));
      }
      case 'delete':
        return void (current && actions.deleteClip(current.id));
      case 'focus-search':
        return searchRef.current?.focus();
      case 'open-menu':
        return current && rowMenu.openByKey(current, cursor.scrollRef.current);
    }
  };
  useKeyMap(
    searchRef,
    {
      dialogOpen: dialogs.dialog !== null,
      settingsOpen,
      recording,
      filterOpen,
      pickerOpen,
      menuOpen: rowMenu.menu !== null,
      selection: selection.length,
    },
    runKey,
  );
  useEffect(() => settingsServices.start(), []);

  const rowHandlers = {
    onClick(clip: ClipDto, event: MouseEvent) {
      if (rowMenu.menu) return rowMenu.close();
      if (event.ctrlKey || event.metaKey) {
        settle();
        setSelection((old) =>
          old.includes(clip.id) ? old.filter((id) => id !== clip.id) : [...old, clip.id],
        );
        return;
      }
      if (selection.length > 0) setSelection([]);
      pointAt(clip);
    },
    onDoubleClick: (clip: ClipDto) => void actions.paste(clip, 'original'),
    onContextMenu: rowMenu.openAt,
  };
  const listChanged = () => {
    settle();
    cursor.reset();
  };

  const shown = detail.detail;
  const menuClip = rowMenu.menu?.clip;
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
            onTagCreated={(id) => tags.filterBy(id, true)}
            onTagDeleted={(id) => tags.filterBy(id, false)}
            onHistoryCleared={() => {
              detail.close();
              setSelection([]);
              void history.loadList();
              void tags.load();
            }}
            clips={history.clips}
            tags={tags.tags}
            tagMap={tags.tagMap}
            reloadTags={tags.load}
            recolorTag={tags.recolor}
            toast={toast.show}
            confirm={dialogs.confirm}
            prompt={dialogs.prompt}
            setRecording={setRecording}
            close={() => setSettingsOpen(false)}
          />
        ) : null}
        <div class="tv-body" hidden={settingsOpen}>
          <SearchBar
            fieldRef={searchRef}
            query={query}
            tags={tags.tags}
            tagFilter={tags.filter}
            filterOpen={filterOpen}
            total={history.total}
            onQuery={(text) => {
              setQuery(text);
              listChanged();
            }}
            onToggleFilterPanel={() => setFilterOpen((open) => !open)}
            onFilterTag={(tagId, on) => {
              tags.filterBy(tagId, on);
              listChanged();
            }}
            onSettings={() => setSettingsOpen(true)}
          />
          {(history.store?.state === 'unusable' || history.store?.state === 'read_only') && (
            <div class="tv-load-error tv-store-notice" role="alert">
              {history.store.state === 'unusable'
                ? texts.t('store.unusable', {
                    path: history.store.path,
                    detail: history.store.detail,
                  })
                : texts.t('store.readonly', { path: history.store.path })}
            </div>
          )}
          {/* The notice of an unusable history already holds the failure's text. */}
          {history.loadError && history.store?.state !== 'unusable' && (
            <div class="tv-load-error" role="alert">
              {history.loadError}
            </div>
          )}
          <div class="tv-content">
            <ClipList
              blocks={blocks}
              query={query}
              masking={masking}
              selection={selection}
              activeId={shown?.id ?? null}
              currentId={current?.id ?? null}
              empty={filtered.length === 0}
              welcome={history.clips.length === 0}
              scrollRef={cursor.scrollRef}
              pinnedRef={cursor.pinnedRef}
              historyRef={cursor.historyRef}
              {...rowHandlers}
            />
            <DetailPanel
              detail={shown}
              masking={masking}
              tags={tags.tags}
              clipTags={shown ? tagsOf(tags.tagMap, shown.id) : []}
              pickerOpen={pickerOpen}
              onClose={() => {
                settle();
                detail.close();
              }}
              onTogglePicker={() => setPickerOpen((open) => !open)}
              onToggleTag={(tagId) => shown && tags.toggle(shown.id, tagId)}
              onCreateTag={async (name) => !!shown && tags.createFor(shown.id, name)}
            />
          </div>
          {selection.length > 0 && (
            <SelectionBar
              count={selection.length}
              onCopy={() => void actions.mergeCopy()}
              onSeq={() => void actions.seqPaste()}
              onCancel={() => setSelection([])}
            />
          )}
        </div>
        {rowMenu.menu && menuClip && (
          <ContextMenu
            menu={rowMenu.menu}
            tags={tags.tags}
            clipTags={tagsOf(tags.tagMap, menuClip.id)}
            aiReady={aiReady}
            onCopy={() => {
              rowMenu.close();
              void actions.copyOne(menuClip);
            }}
            onPin={() => void actions.togglePin(menuClip)}
            onDelete={() => {
              rowMenu.close();
              void actions.deleteClip(menuClip.id);
            }}
            onAi={(action) => void actions.runAi(menuClip, action)}
            onToggleTag={(tagId) => tags.toggle(menuClip.id, tagId)}
          />
        )}
        <Toast toast={toast.toast} onDone={toast.done} />
        <Tooltips />
        {dialogs.dialog && <Dialog dialog={dialogs.dialog} />}
        <UpdateLayer services={settingsServices} lang={texts.getLang()} />
        {!maximized && <ResizeEdges />}
      </div>
    </PageContext.Provider>
  );
}
