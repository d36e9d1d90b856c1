import { h, type ComponentChildren } from 'preact';
import { BackIcon } from '../look/icons';
import { navigate } from '../lib/router';
import { SideNav } from './SideNav';
import './frame.css';

export function PageFrame({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <div class="page-frame">
      <SideNav />
      <div class="page-main">
        <header class="page-topbar">
          <button type="button" class="page-back" aria-label="返回首页" onClick={() => navigate('/home')}>
            <BackIcon size={18} />
          </button>
          <span class="page-crumb">首页</span>
          <span class="page-crumb-separator">/</span>
          <span class="page-title">{title}</span>
        </header>
        <main class="page-content">{children}</main>
      </div>
    </div>
  );
}
