// The route table: /login stands alone, every other page sits behind the login guard.
import { h, Fragment, type ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { PageFrame } from './components/PageFrame';
import { lazyPage, type LazyPage } from './lib/lazy';
import { navigate, usePath } from './lib/router';
import { handOverStoredAiKey } from './stores/aiCredentials';
import { confirmLogin } from './stores/login';

export interface RouteEntry {
  path: string;
  page: LazyPage;
  // Pages inside the frame show it, empty, while their chunk arrives.
  frameTitle?: string;
}

export const LOGIN_PATH = '/login';

export const ROUTES: RouteEntry[] = [
  { path: LOGIN_PATH, page: lazyPage(() => import('./pages/login/LoginPage')) },
  { path: '/', page: lazyPage(() => import('./pages/scene/SceneSelectPage')) },
  { path: '/home', page: lazyPage(() => import('./pages/home/HomePage')) },
  { path: '/speed', page: lazyPage(() => import('./pages/speed/SpeedPage')), frameTitle: '速率检测' },
  { path: '/latency', page: lazyPage(() => import('./pages/latency/LatencyPage')), frameTitle: '时延检测' },
  { path: '/resource', page: lazyPage(() => import('./pages/resource/ResourcePage')), frameTitle: '资源监控' },
  { path: '/optical', page: lazyPage(() => import('./pages/optical/OpticalPage')), frameTitle: '光网诊断' },
  { path: '/trace', page: lazyPage(() => import('./pages/trace/TracePage')), frameTitle: '路由追踪' },
  { path: '/live', page: lazyPage(() => import('./pages/live/LivePage')), frameTitle: '直播诊断' },
  { path: '/ai', page: lazyPage(() => import('./pages/ai/AiDiagnosisPage')), frameTitle: 'AI 智能诊断' },
  { path: '/report', page: lazyPage(() => import('./pages/report/ReportPage')), frameTitle: '历史报告' },
  { path: '/settings', page: lazyPage(() => import('./pages/settings/SettingsPage')), frameTitle: '设置' },
];

const BY_PATH = new Map(ROUTES.map((route) => [route.path, route]));

// Checks the login when it is entered (at launch, and coming from the login page); moving between the
// pages inside keeps it mounted and does not check again. No return address is kept: a login lands on /.
export function RequireLogin({ children }: { children?: ComponentChildren }) {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    let live = true;
    void confirmLogin().then((ok) => {
      if (!live) return;
      if (ok) setAllowed(true);
      else navigate(LOGIN_PATH, { replace: true });
    });
    return () => {
      live = false;
    };
  }, []);
  return allowed ? <>{children}</> : null;
}

export function AppRoutes() {
  const path = usePath();
  const route = BY_PATH.get(path);
  useEffect(() => {
    void handOverStoredAiKey();
  }, []);
  useEffect(() => {
    if (!route) navigate('/', { replace: true });
  }, [route]);
  if (!route) return null;
  const Page = route.page;
  const fallback = route.frameTitle ? <PageFrame title={route.frameTitle} /> : null;
  if (route.path === LOGIN_PATH) return <Page fallback={fallback} />;
  return (
    <RequireLogin>
      <Page fallback={fallback} />
    </RequireLogin>
  );
}
