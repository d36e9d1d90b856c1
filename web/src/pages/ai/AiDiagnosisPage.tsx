import { h } from 'preact';
import { PlaceholderPage } from '../../components/PlaceholderPage';

export default function AiDiagnosisPage() {
  return <PlaceholderPage title="AI 智能诊断" />;
}
