import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function ResourcePage() {
  return <PlaceholderPage title="资源监控" />;
}
