// One row of the settings: a label bound to its control, and an optional hint
// line under them.
import './kit.css';
import type { ComponentChildren } from 'preact';

export interface SettingRowProps {
  label: ComponentChildren;
  // The id of the control the label names; the label's own id is it followed by "-label".
  for?: string;
  hint?: ComponentChildren;
  children: ComponentChildren;
}

export function SettingRow({ label, for: htmlFor, hint, children }: SettingRowProps) {
  return (
    <div class="kit-row">
      <div class="kit-row-main">
        <label class="kit-row-label" for={htmlFor} id={htmlFor && `${htmlFor}-label`}>
          {label}
        </label>
        <div class="kit-row-control">{children}</div>
      </div>
      {hint && <div class="kit-row-hint">{hint}</div>}
    </div>
  );
}
