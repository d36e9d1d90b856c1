import { h } from 'preact';
import type { SectionStatus, SettingsController } from '../settingsController';
import { PERSISTENCE_RULES } from '../settingsModel';
import { Card, Footer, NumberField } from './parts';

export function PersistenceSection({ persistence, status }: {
  persistence: SettingsController['persistence'];
  status: SectionStatus;
}) {
  const { form, setForm } = persistence;
  return (
    <Card title="数据入库策略" loadError={status.loadError}>
      <div class="settings-grid two">
        <label class="settings-field">
          <span>直播(秒)</span>
          <select value={String(form.liveWriteIntervalSec)}
            onChange={(event) => setForm({ ...form, liveWriteIntervalSec: Number((event.currentTarget as HTMLSelectElement).value) })}>
            <option value="2">2</option>
            <option value="10">10</option>
          </select>
        </label>
        <NumberField rule={PERSISTENCE_RULES.resourceWriteIntervalSec} bounded text={form.resourceWriteIntervalSec}
          onText={(resourceWriteIntervalSec) => setForm({ ...form, resourceWriteIntervalSec })} />
      </div>
      <Footer status={status} onReset={persistence.reset} onSave={persistence.save} />
    </Card>
  );
}
