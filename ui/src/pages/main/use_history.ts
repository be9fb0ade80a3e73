// The history as the page holds it: the loaded clips and their total, loaded
// at the start and again whenever the polled count changes.
//
// A page that loads while its window is hidden (the application starts with
// `main` hidden) takes only the head of the list: the rows a first show draws
// at once. The whole list, the 10,000 entries the search filters, comes when
// the window is first shown, so a history that is never looked at costs the
// web process no memory for it.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { ClipDto, HistoryState } from '../../records';

export const LIST_LIMIT = 10000;
export const HEAD_LIMIT = 200;
export const POLL_MS = 2000;

export interface History {
  clips: ClipDto[];
  total: number;
  // The last failed load of the page, shown under the search bar; empty after a good list load.
  loadError: string;
  setLoadError(text: string): void;
  // Whether the history can be read and written; null until the core answered.
  store: HistoryState | null;
  // Answers the clips the page holds once this load is done (or failed).
  loadList(): Promise<ClipDto[]>;
}

export function useHistory(invoke: Invoke, failText: (failure: unknown) => string): History {
  const [clips, setClips] = useState<ClipDto[]>([]);
  // The clips as the last applied load left them, for answers awaited between renders.
  const held = useRef<ClipDto[]>(clips);
  const [total, setTotal] = useState(0);
  const [loadError, setLoadError] = useState('');
  const [store, setStore] = useState<HistoryState | null>(null);
  const lastCount = useRef<number | null>(null);
  const headOnly = useRef(false);
  // Loads in order of their start: an answer that lands after a later load's
  // is dropped, so a head asked for at the start never replaces the whole list.
  const started = useRef(0);
  const applied = useRef(0);

  // The count is read before the list: an entry that arrives between the two
  // answers is then in the list or makes the next poll see a new count. Read
  // the other way round, the count could hold it while the list does not, and
  // the poll would never load it.
  const loadList = async (limit = LIST_LIMIT): Promise<ClipDto[]> => {
    const order = ++started.current;
    // Asked beside the list, whose own failure says less: a history that
    // cannot be used is named with its path and what to do.
    invoke('get_history_state').then(setStore, () => {
      // no answer: the list's own failure is shown
    });
    try {
      const count = await invoke('get_clip_count');
      const list = await invoke('get_clips', { limit });
      if (order < applied.current) return held.current;
      applied.current = order;
      headOnly.current = limit < LIST_LIMIT;
      held.current = list;
      setClips(list);
      setTotal(count);
      lastCount.current = count;
      setLoadError('');
    } catch (failure) {
      setLoadError(failText(failure));
    }
    return held.current;
  };

  useEffect(() => {
    void loadList(document.hidden ? HEAD_LIMIT : LIST_LIMIT);
    const pollCount = async () => {
      try {
        const count = await invoke('get_clip_count');
        if (count !== lastCount.current) void loadList();
      } catch {
        // the poll ignores failures
      }
    };
    // The poll rests while the window is hidden: showing it gives the page the
    // focus, and the focus reloads the list anyway. A show that brings no
    // focus still replaces a head with the whole list.
    let poll: ReturnType<typeof setInterval> | undefined;
    const restWhileHidden = () => {
      if (document.hidden) {
        clearInterval(poll);
        poll = undefined;
      } else if (poll === undefined) {
        poll = setInterval(() => void pollCount(), POLL_MS);
        if (headOnly.current) void loadList();
      }
    };
    restWhileHidden();
    document.addEventListener('visibilitychange', restWhileHidden);
    return () => {
      clearInterval(poll);
      document.removeEventListener('visibilitychange', restWhileHidden);
    };
  }, []);

  return { clips, total, loadError, setLoadError, store, loadList };
}
