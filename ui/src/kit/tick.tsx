// An on/off switch for one setting.
import './kit.css';
export interface TickProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  id?: string;
  label?: string; // accessible name when no <label> names it
  disabled?: boolean;
}

export function Tick({ checked, onChange, id, label, disabled = false }: TickProps) {
  return (
    <input
      id={id}
      type="checkbox"
      role="switch"
      class="kit-switch"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(e) => {
        const input = e.currentTarget as HTMLInputElement;
        const wanted = input.checked;
        // The switch shows what the page holds: a change that fails leaves it as it was.
        input.checked = checked;
        onChange(wanted);
      }}
    />
  );
}
