import { h } from 'preact';
import { CheckIcon, RefreshIcon } from '../../../look/icons';
import { CONNECTION_FAILED_TEXT } from '../../ai/aiFailure';
import type { SectionStatus, SettingsController } from '../settingsController';
import { AI_RULES } from '../settingsModel';
import { Card, NumberField, SaveButton, SavedMark, TextField } from './parts';

function expiryText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('zh-CN');
}

// The AI service settings, the temporary key's refresh and a test of the connection the core holds.
export function AiSection({ ai, status }: { ai: SettingsController['ai']; status: SectionStatus }) {
  const { form, setForm, testState, refreshState } = ai;
  return (
    <Card title="AI 诊断配置" loadError={status.loadError}
      aside={ai.expiry !== undefined && <span class="settings-expiry">Token 过期时间：{expiryText(ai.expiry)}</span>}>
      <div class="settings-ai">
        <TextField label="API 地址" masked placeholder="留空使用自动配置" value={form.apiUrl}
          onValue={(apiUrl) => setForm({ ...form, apiUrl })} />
        <TextField label="API Key" masked placeholder="留空使用自动配置" value={form.apiKey}
          onValue={(apiKey) => setForm({ ...form, apiKey })} />
        <TextField label="模型" placeholder="可选，默认 Qwen3-235B-A22B" value={form.model}
          onValue={(model) => setForm({ ...form, model })} />
        <label class="settings-field">
          <span>温度 ({form.temperature.toFixed(1)})</span>
          <input type="range" min={0} max={1} step={0.1} value={String(form.temperature)}
            onInput={(event) => setForm({ ...form, temperature: Number((event.currentTarget as HTMLInputElement).value) })} />
        </label>
        <NumberField rule={AI_RULES.maxTokens} bounded step={512} text={form.maxTokens}
          onText={(maxTokens) => setForm({ ...form, maxTokens })} />
        <NumberField rule={AI_RULES.maxToolRounds} bounded text={form.maxToolRounds}
          onText={(maxToolRounds) => setForm({ ...form, maxToolRounds })} />
        <NumberField rule={AI_RULES.maxChatMessages} bounded text={form.maxChatMessages}
          onText={(maxChatMessages) => setForm({ ...form, maxChatMessages })} />
      </div>
      {ai.adjusted && <p class="settings-adjusted">{ai.adjusted}</p>}
      <div class="settings-footer">
        {status.error && <span class="settings-status fail" role="alert">{status.error}</span>}
        {testState === 'ok' && <span class="settings-status ok"><CheckIcon size={14} /> 连接成功</span>}
        {testState === 'fail' && <span class="settings-status fail">{ai.testFailure ?? CONNECTION_FAILED_TEXT}</span>}
        {testState === 'missing' && <span class="settings-status fail">请先填写 API 地址和 API Key</span>}
        {refreshState === 'success' && <span class="settings-status ok"><CheckIcon size={14} /> Token 刷新成功</span>}
        {refreshState === 'error' && <span class="settings-status fail">Token 刷新失败</span>}
        {refreshState === 'not_expired' && <span class="settings-status warn">Token 仍在有效期内，无需刷新</span>}
        {status.saved && <SavedMark />}
        <button type="button" class="settings-button refresh" disabled={refreshState === 'refreshing'} onClick={ai.refresh}>
          <RefreshIcon size={14} class={refreshState === 'refreshing' ? 'spin' : undefined} />
          {refreshState === 'refreshing' ? '刷新中…' : '刷新 Token'}
        </button>
        <button type="button" class="settings-button outline" disabled={testState === 'testing'} onClick={ai.test}>
          {testState === 'testing' ? '测试中…' : '测试连接'}
        </button>
        <button type="button" class="settings-button outline" onClick={ai.reset}>
          恢复默认
        </button>
        <SaveButton status={status} onSave={ai.save} />
      </div>
    </Card>
  );
}
