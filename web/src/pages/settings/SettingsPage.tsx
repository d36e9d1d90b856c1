import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function SettingsPage() {
  return <PlaceholderPage title="设置" />;
}
