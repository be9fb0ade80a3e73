// Every tag as a button in its palette colour, checked when the clip has it;
// a press toggles that tag (the context menu's tags submenu, the tag picker).
import { paletteColor } from '../../palette';
import type { Tag } from '../../records';

interface Props {
  tags: readonly Tag[];
  clipTags: readonly number[];
  itemClass: string;
  onToggle(tagId: number): void;
}

export function TagChoices({ tags, clipTags, itemClass, onToggle }: Props) {
  return (
    <>
      {tags.map((tag) => (
        <button
          type="button"
          key={tag.id}
          role="menuitemcheckbox"
          aria-checked={clipTags.includes(tag.id)}
          class={itemClass}
          style={{ color: paletteColor(tag.color) }}
          onClick={() => onToggle(tag.id)}
        >
          <span class="tv-check" aria-hidden="true">
            {clipTags.includes(tag.id) ? '✓' : ''}
          </span>
          {tag.name}
        </button>
      ))}
    </>
  );
}
