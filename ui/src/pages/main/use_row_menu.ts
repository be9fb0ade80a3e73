// Where the context menu of a list row opens: at the pointer for a right
// click; from the keyboard under the clip's row, its first item focused.
import { useState } from 'preact/hooks';
import type { ClipDto } from '../../records';
import type { MenuState } from './context_menu';
import { menuX } from './placement';

export interface RowMenu {
  menu: MenuState | null;
  openAt(clip: ClipDto, event: MouseEvent): void;
  openByKey(clip: ClipDto, list: HTMLElement | null): void;
  close(): void;
}

export function useRowMenu(): RowMenu {
  const [menu, setMenu] = useState<MenuState | null>(null);
  return {
    menu,
    openAt(clip, event) {
      event.preventDefault();
      event.stopPropagation();
      setMenu({ clip, x: menuX(event.clientX, window.innerWidth), y: event.clientY });
    },
    openByKey(clip, list) {
      const row = document.querySelector(`.tv-row[data-id="${clip.id}"]`);
      const box = (row ?? list)?.getBoundingClientRect();
      const x = (box?.left ?? 0) + 40;
      const y = row && box ? box.bottom - 8 : (box?.top ?? 0) + 8;
      setMenu({ clip, x: menuX(x, window.innerWidth), y, focus: true });
    },
    close: () => setMenu(null),
  };
}
