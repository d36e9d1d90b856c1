import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function TracePage() {
  return <PlaceholderPage title="路由追踪" />;
}
