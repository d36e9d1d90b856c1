import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function SpeedPage() {
  return <PlaceholderPage title="速率检测" />;
}
