// A select box drawn by the page: a button that shows the current option and
// opens a list of options under it. The focus stays on the button while the
// list is open; the keys act on the list's active option.
import './kit.css';
import { useEffect, useId, useRef, useState } from 'preact/hooks';

export interface Option {
  value: string;
  label: string;
  hint?: string;
  disabled?: boolean;
}

// The enabled option `step` places after (or before) `from`, wrapping around;
// -1 when every option is disabled.
export function stepEnabled(options: readonly Option[], from: number, step: 1 | -1): number {
  const n = options.length;
  for (let i = 1; i <= n; i++) {
    const at = (((from + step * i) % n) + n) % n;
    if (!options[at].disabled) return at;
  }
  return -1;
}

export function edgeEnabled(options: readonly Option[], edge: 'first' | 'last'): number {
  const indices = options.map((_, i) => i);
  if (edge === 'last') indices.reverse();
  return indices.find((i) => !options[i].disabled) ?? -1;
}

export type SelectAction =
  | { kind: 'open'; active: number }
  | { kind: 'close'; refocus: boolean; keepDefault?: boolean }
  | { kind: 'move'; active: number }
  | { kind: 'choose'; index: number }
  | { kind: 'none' };

// What a key does to the select box, closed or open on `active`.
export function selectKey(
  key: string,
  open: boolean,
  active: number,
  value: string,
  options: readonly Option[],
): SelectAction {
  if (!open) {
    if (!['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(key)) return { kind: 'none' };
    return { kind: 'open', active: openingActive(options, value) };
  }
  switch (key) {
    case 'Escape':
      return { kind: 'close', refocus: true };
    case 'Tab':
      return { kind: 'close', refocus: false, keepDefault: true };
    case 'ArrowDown':
    case 'ArrowUp': {
      const next = stepEnabled(options, active, key === 'ArrowDown' ? 1 : -1);
      return next < 0 ? { kind: 'none' } : { kind: 'move', active: next };
    }
    case 'Home':
    case 'End': {
      const next = edgeEnabled(options, key === 'Home' ? 'first' : 'last');
      return next < 0 ? { kind: 'none' } : { kind: 'move', active: next };
    }
    case 'Enter':
    case ' ':
      return active >= 0 && options[active] && !options[active].disabled
        ? { kind: 'choose', index: active }
        : { kind: 'none' };
    default:
      return { kind: 'none' };
  }
}

function openingActive(options: readonly Option[], value: string): number {
  const current = options.findIndex((o) => o.value === value);
  return current >= 0 ? current : edgeEnabled(options, 'first');
}

export interface SelectBoxProps {
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  label: string; // accessible name
  placeholder?: string;
  disabled?: boolean;
  id?: string;
}

export function SelectBox({
  value,
  options,
  onChange,
  label,
  placeholder = '',
  disabled = false,
  id,
}: SelectBoxProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const box = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const current = options.find((o) => o.value === value);

  const [upward, setUpward] = useState(false);

  function openList(at: number) {
    // Near the bottom of the window the list opens above the box when there is more room there.
    const rect = box.current?.getBoundingClientRect();
    const below = rect ? window.innerHeight - rect.bottom : Infinity;
    const above = rect ? rect.top : 0;
    setUpward(below < 250 && above > below);
    setActive(at);
    setOpen(true);
  }

  useEffect(() => {
    if (!open || active < 0) return;
    const item = list.current?.children[active] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  function close(refocus: boolean) {
    setOpen(false);
    if (refocus) box.current?.focus();
  }

  function choose(index: number) {
    const option = options[index];
    if (!option || option.disabled) return;
    onChange(option.value);
    close(true);
  }

  function onKeyDown(e: KeyboardEvent) {
    if (disabled) return;
    const action = selectKey(e.key, open, active, value, options);
    if (action.kind === 'none') return;
    if (!(action.kind === 'close' && action.keepDefault)) e.preventDefault();
    e.stopPropagation();
    if (action.kind === 'open') {
      openList(action.active);
    } else if (action.kind === 'move') {
      setActive(action.active);
    } else if (action.kind === 'choose') {
      choose(action.index);
    } else {
      close(action.refocus);
    }
  }

  function onClick() {
    if (disabled) return;
    if (open) return close(true);
    openList(openingActive(options, value));
  }

  return (
    <div class={`kit-select${open ? ' is-open' : ''}${disabled ? ' is-disabled' : ''}`}>
      <button
        ref={box}
        id={id}
        type="button"
        class="kit-select-box"
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && active >= 0 ? `${listId}-${active}` : undefined}
        disabled={disabled}
        onClick={onClick}
        onKeyDown={onKeyDown}
      >
        <span class={`kit-select-text${current ? '' : ' is-placeholder'}`}>
          {current ? current.label : placeholder}
        </span>
        <span class="kit-select-caret" aria-hidden="true" />
      </button>
      {open && (
        <>
          <div class="kit-select-veil" onMouseDown={() => close(true)} />
          <ul
            ref={list}
            id={listId}
            class={`kit-select-list${upward ? ' is-up' : ''}`}
            role="listbox"
            aria-label={label}
          >
            {options.map((o, i) => (
              <li
                key={o.value}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={o.value === value}
                aria-disabled={o.disabled || undefined}
                class={
                  'kit-select-option' +
                  (i === active ? ' is-active' : '') +
                  (o.value === value ? ' is-current' : '') +
                  (o.disabled ? ' is-disabled' : '')
                }
                onMouseEnter={() => !o.disabled && setActive(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(i)}
              >
                <span class="kit-select-label">{o.label}</span>
                {o.hint && <span class="kit-select-hint">{o.hint}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
