import { h } from 'preact';
import { CrossIcon, PlusIcon } from '../../../look/icons';
import type { SectionStatus, SettingsController } from '../settingsController';
import { Card, Footer } from './parts';

// The process presets with their built-in names and the custom names staff add to them.
export function PresetsSection({ presets, status }: { presets: SettingsController['presets']; status: SectionStatus }) {
  const { processPresets, customNames, typedNames } = presets;
  return (
    <Card title="直播预设进程名" loadError={status.loadError}>
      <p class="settings-description">
        内置进程名匹配不够时,可为每个平台预设追加自定义可执行名(子串匹配,大小写不敏感)。改动在采集中也会即时生效。
      </p>
      {processPresets.length === 0 ? (
        // A list that could not be read is said above instead of waited for.
        !status.loadError && <p class="settings-loading">加载预设中…</p>
      ) : (
        <div class="settings-presets">
          {processPresets.map((preset) => (
            <div class="settings-preset" key={preset.id}>
              <div class="settings-preset-title">
                <strong>{preset.displayName}</strong>
                <span>id: {preset.id}</span>
              </div>
              <div class="settings-chip-row">
                <span class="settings-chip-label">内置</span>
                {preset.processNames.map((name) => (
                  <span class="settings-chip builtin" title="内置名称,不可删除" key={name}>{name}</span>
                ))}
              </div>
              <div class="settings-chip-row">
                <span class="settings-chip-label">自定义</span>
                {(customNames[preset.id] ?? []).map((name) => (
                  <span class="settings-chip custom" key={name}>
                    {name}
                    <button type="button" title="删除" aria-label="删除" onClick={() => presets.removeName(preset.id, name)}>
                      <CrossIcon size={11} />
                    </button>
                  </span>
                ))}
                <input type="text" class="settings-chip-input" placeholder="如 MyDouyin.exe" value={typedNames[preset.id] ?? ''}
                  onInput={(event) => presets.type(preset.id, (event.currentTarget as HTMLInputElement).value)}
                  onKeyDown={(event) => event.key === 'Enter' && presets.append(preset.id)} />
                <button type="button" class="settings-button outline small" disabled={!(typedNames[preset.id] ?? '').trim()}
                  onClick={() => presets.append(preset.id)}>
                  <PlusIcon size={13} /> 追加
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
      <Footer status={status} onSave={presets.save} />
    </Card>
  );
}
