import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function OpticalPage() {
  return <PlaceholderPage title="光网诊断" />;
}
