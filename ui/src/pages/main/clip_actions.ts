// What the page does to clips at the user's word. Each answers with a toast,
// or by hiding the window once the core took the clips over.
import type { Dispatch, StateUpdater } from 'preact/hooks';
import type { Invoke } from '../../bridge';
import type { AiAction, ClipDto, PasteMode } from '../../records';
import type { TextService } from '../../texts';
import type { Detail } from './use_detail';
import type { Dialogs } from './use_dialogs';

export interface ClipActionsNeeds {
  invoke: Invoke;
  texts: TextService;
  failText(failure: unknown): string;
  toast(text: string, error?: boolean): void;
  dialogs: Pick<Dialogs, 'confirm' | 'prompt'>;
  selection: number[];
  setSelection: Dispatch<StateUpdater<number[]>>;
  detail: Pick<Detail, 'forget' | 'patch'>;
  closeMenu(): void;
  reload(): void;
}

const ignore = () => {};

export function clipActions(n: ClipActionsNeeds) {
  const { invoke, texts } = n;
  const hideWindow = () => invoke('shell:window_hide').catch(ignore);
  return {
    async paste(clip: ClipDto | null, mode: PasteMode) {
      if (!clip) return;
      try {
        const sent = await invoke('paste_clip', { id: clip.id, mode });
        if (sent) await hideWindow();
        else n.toast(texts.t('toast.manual'));
      } catch (failure) {
        n.toast(n.failText(failure), true);
      }
    },

    async copyOne(clip: ClipDto) {
      try {
        await invoke('copy_selected', { ids: [clip.id] });
        n.toast(texts.t('toast.copied'));
      } catch {
        // a failed copy shows nothing
      }
    },

    async mergeCopy() {
      const ids = n.selection;
      try {
        await invoke('copy_selected', { ids });
        n.toast(texts.t('toast.merge', { n: ids.length }));
        n.setSelection([]);
      } catch {
        // as above
      }
    },

    async seqPaste() {
      try {
        await invoke('seq_enqueue', { ids: n.selection });
        n.setSelection([]);
        await hideWindow();
      } catch (failure) {
        n.toast(n.failText(failure), true);
      }
    },

    // The clip to delete is fixed when the user asks, not when OK is pressed.
    async deleteClip(id: number) {
      if (!(await n.dialogs.confirm(texts.t('confirm.delclip')))) return;
      try {
        await invoke('delete_clip', { id });
      } catch {
        return;
      }
      n.detail.forget(id);
      n.setSelection((old) => old.filter((x) => x !== id));
      n.reload();
    },

    async togglePin(clip: ClipDto) {
      const pinned = !clip.pinned;
      try {
        await invoke('toggle_pin', { id: clip.id, pinned });
      } catch {
        n.closeMenu();
        return;
      }
      n.closeMenu();
      n.reload();
      n.detail.patch(clip.id, { pinned });
    },

    async runAi(clip: ClipDto, action: AiAction) {
      n.closeMenu();
      let custom: string | null = null;
      if (action === 'custom') {
        const answer = await n.dialogs.prompt(texts.t('ai.custom'), '');
        custom = answer?.trim() ?? '';
        if (!custom) return;
      }
      n.toast(texts.t('toast.ai_running'));
      try {
        await invoke('ai_run', { id: clip.id, action, custom });
        n.toast(texts.t('toast.ai_done'));
        n.reload();
      } catch (failure) {
        n.toast(n.failText(failure), true);
      }
    },
  };
}
