import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function SceneSelectPage() {
  return <PlaceholderPage title="选择使用场景" />;
}
