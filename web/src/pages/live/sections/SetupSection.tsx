// What to watch and on which device: the platform presets, the custom hosts and the capture device menu.
import { h } from 'preact';
import { CrossIcon } from '../../../look/icons';
import type { LiveDevices, LiveTargets } from '../liveController';
import { autoDeviceLabel, customStatusLine, presetStatusLine, targetChipAddresses } from '../liveModel';

export function SetupSection({ targets: t, devices: d, capturing, callError }: {
  targets: LiveTargets;
  devices: LiveDevices;
  capturing: boolean;
  callError: string;
}) {
  const custom = customStatusLine(t.customEnabled, t.targets.length);
  const autoMismatch = d.auto !== undefined && !d.auto.matchedDefaultRoute;
  return (
    <section class="card live-setup">
      <div class="live-card-head">
        <h3>监控目标 &amp; 网卡</h3>
        {t.presetMessage && <span class="live-red live-preset-message">{t.presetMessage}</span>}
      </div>
      {callError && <div class="live-red live-call-error">{callError}</div>}
      <div class="live-label">
        监控目标
        <span>可多选 · 平台预设自动识别推流进程,自定义需填入域名/IP</span>
      </div>
      <div class="grid-adapt live-presets">
        {t.presets.length === 0 && <div class="live-loading">加载预设中…</div>}
        {t.presets.map((preset) => {
          const on = t.enabledPresets.includes(preset.id);
          const line = presetStatusLine(preset, on, t.statuses.find((s) => s.id === preset.id));
          return (
            <button key={preset.id} type="button" class={on ? 'live-preset on' : 'live-preset'} disabled={capturing}
              data-preset={preset.id} aria-pressed={on} onClick={() => t.togglePreset(preset.id)}>
              <span class="live-preset-name">
                {preset.displayName}
                {on && <b>✓</b>}
              </span>
              <span class={`live-preset-status ${line.tone}`}>{line.text}</span>
            </button>
          );
        })}
        <button type="button" class={t.customEnabled ? 'live-preset on' : 'live-preset'} disabled={capturing}
          data-preset="custom" aria-pressed={t.customEnabled} onClick={t.toggleCustom}>
          <span class="live-preset-name">
            自定义域名/IP
            {t.customEnabled && <b>✓</b>}
          </span>
          <span class={`live-preset-status ${custom.tone}`}>{custom.text}</span>
        </button>
      </div>

      {t.customEnabled && (
        <div class="live-custom">
          <div class="live-custom-head">
            自定义域名/IP
            <span>仅监控这些主机的全部端口流量</span>
          </div>
          <div class="live-custom-add">
            <input type="text" value={t.hostText} placeholder="输入域名或 IP，例如 live.example.com 或 203.0.113.10"
              onInput={(e) => t.setHostText(e.currentTarget.value)}
              onKeyDown={(e) => e.key === 'Enter' && void t.addHost()} />
            <button type="button" class="page-action" disabled={t.adding} onClick={() => void t.addHost()}>
              {t.adding ? '解析中…' : '添加'}
            </button>
          </div>
          {t.addError && <div class="live-red live-add-error">{t.addError}</div>}
          <div class="live-chips">
            {t.targets.map((target) => (
              <span key={target.input} class="live-chip">
                {target.input}
                <small>{targetChipAddresses(target.ips)}</small>
                <button type="button" title="移除" disabled={capturing} onClick={() => t.removeHost(target.input)}>
                  <CrossIcon size={12} />
                </button>
              </span>
            ))}
          </div>
        </div>
      )}

      <div class="live-label">抓包网卡</div>
      <select class="live-device" value={d.chosen} disabled={capturing}
        title={autoMismatch ? '未能匹配到默认路由网卡，已退化为 pcap 列表里的第一个设备，可能不是当前活跃网卡' : undefined}
        onChange={(e) => d.setChosen(e.currentTarget.value)}>
        <option value="">{autoDeviceLabel(d.auto)}</option>
        {d.devices.map(([name, desc]) => <option key={name} value={name}>{desc || name}</option>)}
      </select>
    </section>
  );
}
