// The clip of the detail panel. Only the clip asked for last is shown,
// whatever order the answers arrive in.
import { useRef, useState } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { ClipDetail, ClipDto } from '../../records';

export interface Detail {
  detail: ClipDetail | null;
  // A clip whose detail is on its way is already the target of the keys.
  targetId: number | null;
  show(clip: ClipDto): Promise<void>;
  close(): void;
  // The panel empties when it shows the clip `id`.
  forget(id: number): void;
  // The panel's copy of the clip `id` takes the changes, when it shows that clip.
  patch(id: number, changes: Partial<ClipDetail>): void;
}

export function useDetail(
  invoke: Invoke,
  onFailure: (failure: unknown) => void,
  onOtherClip: () => void,
): Detail {
  const [detail, setDetail] = useState<ClipDetail | null>(null);
  const [asked, setAsked] = useState<number | null>(null);
  const askedRef = useRef<number | null>(null);
  const detailRef = useRef(detail);
  detailRef.current = detail;

  const show = async (clip: ClipDto) => {
    askedRef.current = clip.id;
    setAsked(clip.id);
    try {
      const full = await invoke('get_clip_detail', { id: clip.id });
      if (askedRef.current !== clip.id) return;
      if (detailRef.current?.id !== full!.id) onOtherClip();
      setDetail(full);
    } catch (failure) {
      if (askedRef.current !== clip.id) return;
      onFailure(failure);
    }
    askedRef.current = null;
    setAsked(null);
  };

  return {
    detail,
    targetId: asked ?? detail?.id ?? null,
    show,
    close: () => setDetail(null),
    forget: (id) => setDetail((old) => (old?.id === id ? null : old)),
    patch: (id, changes) => setDetail((old) => (old?.id === id ? { ...old, ...changes } : old)),
  };
}
