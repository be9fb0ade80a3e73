import type { ComponentChildren } from 'preact';
import { render } from 'preact';
import './theme.css';
import './bridge';

// The themed, empty frame each window shows.
export function Frame({ name, children }: { name: string; children?: ComponentChildren }) {
  return (
    <div class="tv-frame" data-window={name}>
      {children}
    </div>
  );
}

export function mount(name: string): void {
  const root = document.getElementById('app');
  if (root) render(<Frame name={name} />, root);
}
