import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function LatencyPage() {
  return <PlaceholderPage title="时延检测" />;
}
