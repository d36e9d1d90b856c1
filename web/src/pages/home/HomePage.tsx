import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function HomePage() {
  return <PlaceholderPage title="首页" />;
}
