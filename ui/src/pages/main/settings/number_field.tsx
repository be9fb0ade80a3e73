// A number field of the settings: what is typed stays as typed until the
// field is committed (Enter, leaving it, a step of its arrows); then its
// leading integer, clamped to the range, is written back and stored. A text
// without a number stores nothing and stays.
import { numberFieldValue } from './rules';

interface Props {
  id: string;
  value: string;
  min: number;
  max: number;
  // The field's own arrows step through the range.
  arrows?: boolean;
  onCommit(value: number): void;
}

export function NumberField({ id, value, min, max, arrows, onCommit }: Props) {
  return (
    <input
      id={id}
      class="kit-input tv-set-number"
      {...(arrows ? { type: 'number', min, max, step: 1 } : { type: 'text', inputMode: 'numeric' })}
      defaultValue={value}
      onChange={(e) => {
        const field = e.currentTarget;
        const n = numberFieldValue(field.value, min, max);
        if (n === null) return;
        field.value = String(n);
        onCommit(n);
      }}
    />
  );
}
