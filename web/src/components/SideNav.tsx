import { h } from 'preact';
import {
  CpuIcon,
  GaugeIcon,
  GearIcon,
  GridIcon,
  NetworkIcon,
  RadioIcon,
  ReportIcon,
  RouteIcon,
  SparklesIcon,
  TimerIcon,
} from '../look/icons';
import { navigate, usePath } from '../lib/router';
import { useScene, type Scene } from '../stores/scene';
import { AppLogo } from './AppLogo';
import { NavButton, type NavEntry } from './NavButton';

const MAIN_ENTRIES: (NavEntry & { liveOnly?: boolean })[] = [
  { label: '首页', path: '/home', icon: GridIcon },
  { label: '测速', path: '/speed', icon: GaugeIcon },
  { label: '时延', path: '/latency', icon: TimerIcon },
  { label: '资源', path: '/resource', icon: CpuIcon },
  { label: '光网', path: '/optical', icon: NetworkIcon },
  { label: '路由', path: '/trace', icon: RouteIcon },
  { label: '直播', path: '/live', icon: RadioIcon, liveOnly: true },
];

const BOTTOM_ENTRIES: NavEntry[] = [
  { label: 'AI', path: '/ai', icon: SparklesIcon },
  { label: '报告', path: '/report', icon: ReportIcon },
  { label: '设置', path: '/settings', icon: GearIcon },
];

// Hiding the live entry outside the live scene leaves its route reachable.
export function mainEntries(scene: Scene): NavEntry[] {
  return MAIN_ENTRIES.filter((entry) => !entry.liveOnly || scene === 'live');
}

export function SideNav() {
  const path = usePath();
  const { scene } = useScene();
  const button = (entry: NavEntry) => <NavButton key={entry.path} entry={entry} active={entry.path === path} />;
  return (
    <nav class="side-nav">
      <button type="button" class="side-nav-logo" onClick={() => navigate('/')}>
        <AppLogo size={36} />
      </button>
      <div class="side-nav-separator" />
      {mainEntries(scene).map(button)}
      <div class="side-nav-spacer" />
      {BOTTOM_ENTRIES.map(button)}
    </nav>
  );
}
