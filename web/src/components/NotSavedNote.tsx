import { h } from 'preact';
import './notSaved.css';

// The core's line when the history could not keep what the page shows: the figures stay, this says why
// they will not be found in the history or the assistant's analysis later.
export function NotSavedNote({ text }: { text?: string | null }) {
  if (!text) return null;
  return (
    <div class="not-saved-note" role="status">
      {text}
    </div>
  );
}

// The line as the core sent it, when it sent one.
export function notSavedText(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined;
}
