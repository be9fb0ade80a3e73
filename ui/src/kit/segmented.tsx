// A row of buttons of which the one of the current value is pressed.
import './kit.css';
import type { Option } from './select_box';

export interface SegmentedProps {
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  label: string; // accessible name of the group
  disabled?: boolean;
}

export function Segmented({ value, options, onChange, label, disabled = false }: SegmentedProps) {
  return (
    <div class="kit-seg" role="group" aria-label={label}>
      {options.map((o) => {
        const off = disabled || !!o.disabled;
        return (
          <button
            key={o.value}
            type="button"
            class={`kit-seg-btn${o.value === value ? ' is-on' : ''}`}
            aria-pressed={o.value === value}
            disabled={off}
            onClick={() => !off && onChange(o.value)}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}
