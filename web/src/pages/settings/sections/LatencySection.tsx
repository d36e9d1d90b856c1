import { h } from 'preact';
import { PlusIcon, TrashIcon } from '../../../look/icons';
import type { SectionStatus, SettingsController } from '../settingsController';
import { LATENCY_PARAM_RULES } from '../settingsModel';
import { Card, Footer, NumberField } from './parts';

const ENTRY_PLACEHOLDERS = { name: '名称', url: '域名', category: '分类' };

// The current scene's sites, each cell edited in place, an entry row to add one, and the test's parameters.
export function LatencySection({ latency, status }: { latency: SettingsController['latency']; status: SectionStatus }) {
  const { sites, editSite, newSite, setNewSite, params, setParams } = latency;
  return (
    <Card title="时延站点">
      <table class="settings-sites">
        <thead>
          <tr>
            <th class="narrow" />
            <th>名称</th>
            <th>域名</th>
            <th>分类</th>
            <th class="narrow" />
          </tr>
        </thead>
        <tbody>
          {sites.map((site, index) => (
            <tr key={index}>
              <td class="narrow">
                <input type="checkbox" checked={site.enabled}
                  onChange={(event) => editSite(index, { enabled: (event.currentTarget as HTMLInputElement).checked })} />
              </td>
              {(['name', 'url', 'category'] as const).map((field) => (
                <td key={field}>
                  <input type="text" value={site[field] ?? ''}
                    onInput={(event) => editSite(index, { [field]: (event.currentTarget as HTMLInputElement).value })} />
                </td>
              ))}
              <td class="narrow">
                <button type="button" class="settings-icon-button" aria-label="删除" onClick={() => editSite(index, null)}>
                  <TrashIcon size={15} />
                </button>
              </td>
            </tr>
          ))}
          <tr class="settings-new-site">
            <td class="narrow">
              <PlusIcon size={15} />
            </td>
            {(['name', 'url', 'category'] as const).map((field) => (
              <td key={field}>
                <input type="text" placeholder={ENTRY_PLACEHOLDERS[field]} value={newSite[field]}
                  onInput={(event) => setNewSite({ ...newSite, [field]: (event.currentTarget as HTMLInputElement).value })} />
              </td>
            ))}
            <td class="narrow">
              <button type="button" class="settings-icon-button add" aria-label="添加" onClick={latency.addTypedSite}>
                <PlusIcon size={15} />
              </button>
            </td>
          </tr>
        </tbody>
      </table>
      <div class="settings-grid two">
        <NumberField rule={LATENCY_PARAM_RULES.requestCount} text={params.requestCount}
          onText={(requestCount) => setParams({ ...params, requestCount })} />
        <NumberField rule={LATENCY_PARAM_RULES.timeout} text={params.timeout}
          onText={(timeout) => setParams({ ...params, timeout })} />
      </div>
      <Footer status={status} onReset={latency.reset} onSave={latency.save} />
    </Card>
  );
}
