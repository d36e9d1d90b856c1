import { h } from 'preact';
import type { SectionStatus, SettingsController } from '../settingsController';
import { Card, Footer, TextField } from './parts';

export function SpeedSection({ speed, status }: { speed: SettingsController['speed']; status: SectionStatus }) {
  const { form, setForm } = speed;
  return (
    <Card title="测速节点">
      <div class="settings-grid two">
        <TextField label="下载地址" placeholder="留空使用内置下载地址" value={form.download_url}
          onValue={(download_url) => setForm({ ...form, download_url })} />
        <TextField label="上传地址" placeholder="留空使用内置上传地址" value={form.upload_url}
          onValue={(upload_url) => setForm({ ...form, upload_url })} />
      </div>
      <Footer status={status} onReset={speed.reset} onSave={speed.save} />
    </Card>
  );
}
