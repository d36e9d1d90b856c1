import { h, Fragment } from 'preact';
import { CheckIcon, TrashIcon } from '../../../look/icons';
import type { SettingsController } from '../settingsController';
import { DATA_CLEAR_MODULES } from '../settingsModel';
import { Card } from './parts';

// Clearing one module's stored data, or every module's; each asks first.
export function DataSection({ data }: { data: SettingsController['data'] }) {
  const { clearing, cleared, clearError } = data;
  return (
    <Card title="数据管理">
      <p class="settings-description">清空各模块的历史数据与结果缓存，操作不可恢复</p>
      <div class="settings-modules">
        {DATA_CLEAR_MODULES.map((module) => (
          <div class="settings-module" key={module.key} data-module={module.key}>
            <div>
              <strong>{module.label}</strong>
              <span>{module.description}</span>
            </div>
            {clearError?.key === module.key && <span class="settings-status fail">{clearError.text}</span>}
            <button type="button" class="settings-button outline danger" disabled={clearing !== undefined}
              onClick={() => data.clearModule(module.key, module.label)}>
              {clearing === module.key ? '清空中…' : cleared === module.key
                ? <><CheckIcon size={14} /> 已清空</>
                : <><TrashIcon size={14} /> 清空数据</>}
            </button>
          </div>
        ))}
      </div>
      <div class="settings-clear-all">
        <span>
          {cleared === 'all' && <span class="settings-status ok"><CheckIcon size={14} /> 所有数据已清空</span>}
          {clearError?.key === 'all' && <span class="settings-status fail">{clearError.text}</span>}
        </span>
        <button type="button" class="settings-button danger-fill" disabled={clearing !== undefined} onClick={data.clearAll}>
          {clearing === 'all' ? '清空中…' : <><TrashIcon size={14} /> 清空所有模块数据</>}
        </button>
      </div>
    </Card>
  );
}
