import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function ReportPage() {
  return <PlaceholderPage title="历史报告" />;
}
