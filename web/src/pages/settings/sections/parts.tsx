// The pieces every settings section is made of: its card, its footer with the save and reset buttons, and
// the fields.
import { h, type ComponentChildren } from 'preact';
import { CheckIcon } from '../../../look/icons';
import type { SectionStatus } from '../settingsController';
import { SAVE_AFTER_FAILED_READ, type NumberRule, type NumberText } from '../settingsModel';

// `loadError`: why the section's stored values could not be read when the page opened.
export function Card({ title, aside, loadError, children }: {
  title: string;
  aside?: ComponentChildren;
  loadError?: string;
  children?: ComponentChildren;
}) {
  return (
    <section class="settings-card">
      <div class="settings-card-head">
        <h3>{title}</h3>
        {aside}
      </div>
      {loadError && <p class="settings-load-failed" role="alert">{loadError}</p>}
      {children}
    </section>
  );
}

export function SavedMark() {
  return (
    <span class="settings-status ok">
      <CheckIcon size={14} /> 已保存
    </span>
  );
}

export function Footer({ status, onReset, onSave, children }: {
  status: SectionStatus;
  onReset?: () => void;
  onSave: () => void;
  children?: ComponentChildren;
}) {
  return (
    <div class="settings-footer">
      {status.error && <span class="settings-status fail" role="alert">{status.error}</span>}
      {children}
      {status.saved && <SavedMark />}
      {onReset && (
        <button type="button" class="settings-button outline" onClick={onReset}>
          恢复默认
        </button>
      )}
      <SaveButton status={status} onSave={onSave} />
    </div>
  );
}

// A section whose stored values could not be read shows defaults: saving them would overwrite what is
// stored, so its save waits for the page to be opened again.
export function SaveButton({ status, onSave }: { status: SectionStatus; onSave: () => void }) {
  const off = Boolean(status.loadError);
  return (
    <button type="button" class="settings-button primary" disabled={off} title={off ? SAVE_AFTER_FAILED_READ : undefined}
      onClick={onSave}>
      保存
    </button>
  );
}

// Keeps what is typed: while the browser cannot read the text as a number (a lone minus sign, "1e") the
// page holds null and gives the field back an empty value, which leaves the typed text alone.
export function NumberField({ rule, text, onText, bounded, step }: {
  rule: NumberRule;
  text: NumberText;
  onText: (text: NumberText) => void;
  bounded?: boolean;
  step?: number;
}) {
  const [min, max] = bounded && rule.range ? rule.range : [undefined, undefined];
  return (
    <label class="settings-field">
      <span>{rule.label}</span>
      <input
        type="number"
        value={text ?? ''}
        min={min}
        max={max}
        step={step}
        onInput={(event) => {
          const input = event.currentTarget as HTMLInputElement;
          onText(input.validity.badInput ? null : input.value);
        }}
      />
    </label>
  );
}

export function TextField({ label, value, onValue, placeholder, masked }: {
  label: string;
  value: string;
  onValue: (value: string) => void;
  placeholder?: string;
  masked?: boolean;
}) {
  return (
    <label class="settings-field">
      <span>{label}</span>
      {masked ? (
        <input type="password" autocomplete="off" value={value} placeholder={placeholder}
          onInput={(event) => onValue(event.currentTarget.value)} />
      ) : (
        <input type="text" autocomplete="off" value={value} placeholder={placeholder}
          onInput={(event) => onValue(event.currentTarget.value)} />
      )}
    </label>
  );
}
