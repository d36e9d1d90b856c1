import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function LivePage() {
  return <PlaceholderPage title="直播诊断" />;
}
