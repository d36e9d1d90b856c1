import { h } from 'preact';

export function AppLogo({ size }: { size: number }) {
  return <img class="app-logo" src="/logo.png" alt="Logo" width={size} height={size} />;
}
