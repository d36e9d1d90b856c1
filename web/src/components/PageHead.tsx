import { h, type ComponentChildren, type ComponentType } from 'preact';
import type { IconProps } from '../look/icons';

// The first block of a module page: the module's gradient tile with its icon, the title and a line
// under it, and the page's controls at the right.
export function PageHead({ icon: Icon, accent, title, subtitle, children }: {
  icon: ComponentType<IconProps>;
  accent: string;
  title: string;
  subtitle: string;
  children?: ComponentChildren;
}) {
  return (
    <section class="card page-head">
      <span class="page-head-icon" style={{ background: `var(--accent-${accent})` }}>
        <Icon size={22} />
      </span>
      <div class="page-head-text">
        <h2>{title}</h2>
        <p>{subtitle}</p>
      </div>
      {children}
    </section>
  );
}
