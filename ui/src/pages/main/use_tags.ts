// The tags, which clip has which, and the list's tag filter. A change of a
// clip's tags shows at once and is stored behind.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { Tag, TagMap } from '../../records';
import { tagsOf, toggledTags } from './list';

export interface Tags {
  tags: Tag[];
  tagMap: TagMap;
  // The list shows clips with any of these tags; none: every clip.
  filter: number[];
  load(): Promise<void>;
  filterBy(tagId: number, on: boolean): void;
  clearFilter(): void;
  toggle(clipId: number, tagId: number): void;
  // Creates the tag and gives it to the clip; false when the core refused it.
  createFor(clipId: number, name: string): Promise<boolean>;
  recolor(id: number, color: number): void;
}

export function useTags(
  invoke: Invoke,
  onLoadFailure: (failure: unknown) => void,
  onCreateFailure: (failure: unknown) => void,
): Tags {
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagMap, setTagMap] = useState<TagMap>({});
  const [filter, setFilter] = useState<number[]>([]);
  // The latest tags and tag map, for answers that arrive after a render.
  const tagsRef = useRef<Tag[]>(tags);
  tagsRef.current = tags;
  const tagMapRef = useRef<TagMap>(tagMap);
  tagMapRef.current = tagMap;

  const load = async () => {
    try {
      const [list, map] = await Promise.all([invoke('list_tags'), invoke('get_tag_map')]);
      setTags(list);
      tagsRef.current = list;
      setTagMap(map);
      tagMapRef.current = map;
      // A filter on a tag that is gone would hide every clip under the "all tags" label.
      setFilter((old) => {
        const kept = old.filter((id) => list.some((t) => t.id === id));
        return kept.length === old.length ? old : kept;
      });
    } catch (failure) {
      onLoadFailure(failure);
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const setClipTags = (clipId: number, tagIds: number[]) => {
    tagMapRef.current = { ...tagMapRef.current, [String(clipId)]: tagIds };
    setTagMap(tagMapRef.current);
    invoke('set_clip_tags', { clipId, tagIds }).catch(() => {});
  };

  const giveNewTag = async (clipId: number, name: string, id: number | null) => {
    await load();
    const tagId = id ?? tagsRef.current.find((t) => t.name === name)?.id;
    if (tagId === undefined) return;
    const had = tagsOf(tagMapRef.current, clipId);
    if (!had.includes(tagId)) setClipTags(clipId, [...had, tagId]);
  };

  return {
    tags,
    tagMap,
    filter,
    load,
    filterBy: (tagId, on) =>
      setFilter((old) =>
        on ? (old.includes(tagId) ? old : [...old, tagId]) : old.filter((id) => id !== tagId),
      ),
    clearFilter: () => setFilter((old) => (old.length === 0 ? old : [])),
    toggle: (clipId, tagId) =>
      setClipTags(clipId, toggledTags(tagsOf(tagMapRef.current, clipId), tagId)),
    async createFor(clipId, name) {
      let id: number | null;
      try {
        id = await invoke('create_tag', { name });
      } catch (failure) {
        onCreateFailure(failure);
        return false;
      }
      void giveNewTag(clipId, name, id);
      return true;
    },
    recolor(id, color) {
      tagsRef.current = tagsRef.current.map((t) => (t.id === id ? { ...t, color } : t));
      setTags(tagsRef.current);
    },
  };
}
