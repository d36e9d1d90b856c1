// Every setting the staff member may change, in sections that each save by themselves: three kept in the
// web view's storage for the test pages, the rest held by the core, and the clearing of stored data.
import { h } from 'preact';
import { PageFrame } from '../../components/PageFrame';
import { PageHead } from '../../components/PageHead';
import { SlidersIcon } from '../../look/icons';
import { SCENE_LABELS } from '../../stores/scene';
import { AiSection } from './sections/AiSection';
import { DataSection } from './sections/DataSection';
import { LatencySection } from './sections/LatencySection';
import { PersistenceSection } from './sections/PersistenceSection';
import { PresetsSection } from './sections/PresetsSection';
import { ResourceSection } from './sections/ResourceSection';
import { RouteSection } from './sections/RouteSection';
import { SpeedSection } from './sections/SpeedSection';
import { useSettingsController } from './settingsController';
import './settings.css';

export default function SettingsPage() {
  const settings = useSettingsController();
  const { status } = settings;
  return (
    <PageFrame title="设置">
      <div class="settings-page">
        <PageHead icon={SlidersIcon} accent="settings" title="系统设置" subtitle="测速、时延、资源监控与数据入库策略">
          <span class="settings-scene">{SCENE_LABELS[settings.scene]}</span>
        </PageHead>
        <SpeedSection speed={settings.speed} status={status('speed')} />
        <LatencySection latency={settings.latency} status={status('latency')} />
        <ResourceSection resource={settings.resource} status={status('resource')} />
        <PersistenceSection persistence={settings.persistence} status={status('persistence')} />
        <AiSection ai={settings.ai} status={status('ai')} />
        <RouteSection route={settings.route} status={status('route')} />
        <PresetsSection presets={settings.presets} status={status('presets')} />
        <DataSection data={settings.data} />
      </div>
    </PageFrame>
  );
}
