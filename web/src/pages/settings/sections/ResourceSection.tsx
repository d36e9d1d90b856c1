import { h } from 'preact';
import type { SectionStatus, SettingsController } from '../settingsController';
import { RESOURCE_RULES } from '../settingsModel';
import { Card, Footer, NumberField } from './parts';

export function ResourceSection({ resource, status }: { resource: SettingsController['resource']; status: SectionStatus }) {
  const { form, setForm } = resource;
  return (
    <Card title="资源监控">
      <div class="settings-grid three">
        {(['cpuTopCount', 'memoryTopCount', 'refreshInterval'] as const).map((key) => (
          <NumberField key={key} rule={RESOURCE_RULES[key]} text={form[key]} onText={(text) => setForm({ ...form, [key]: text })} />
        ))}
      </div>
      <Footer status={status} onReset={resource.reset} onSave={resource.save} />
    </Card>
  );
}
