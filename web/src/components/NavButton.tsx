import { h, type ComponentType } from 'preact';
import type { IconProps } from '../look/icons';
import { navigate } from '../lib/router';

export interface NavEntry {
  label: string;
  path: string;
  icon: ComponentType<IconProps>;
}

export function NavButton({ entry, active }: { entry: NavEntry; active: boolean }) {
  const Icon = entry.icon;
  return (
    <button
      type="button"
      class={active ? 'nav-button active' : 'nav-button'}
      aria-current={active ? 'page' : undefined}
      onClick={() => navigate(entry.path)}
    >
      <Icon size={18} />
      <span>{entry.label}</span>
    </button>
  );
}
