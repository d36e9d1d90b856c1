import { h } from 'preact';
import type { SectionStatus, SettingsController } from '../settingsController';
import { ROUTE_RULES, weightsFor } from '../settingsModel';
import { Card, Footer, NumberField } from './parts';

export function RouteSection({ route, status }: { route: SettingsController['route']; status: SectionStatus }) {
  const { form, setForm } = route;
  return (
    <Card title="路由追踪" loadError={status.loadError}>
      <h4 class="settings-subhead">快速模式</h4>
      <div class="settings-grid two">
        <NumberField rule={ROUTE_RULES.maxHops} bounded text={form.maxHops} onText={(maxHops) => setForm({ ...form, maxHops })} />
        <NumberField rule={ROUTE_RULES.fastTimeoutMs} bounded step={100} text={form.fastTimeoutMs}
          onText={(fastTimeoutMs) => setForm({ ...form, fastTimeoutMs })} />
      </div>
      <h4 class="settings-subhead">精准模式</h4>
      <div class="settings-grid three">
        <NumberField rule={ROUTE_RULES.srcPortCount} bounded text={form.srcPortCount}
          onText={(srcPortCount) => setForm({ ...form, srcPortCount })} />
        <NumberField rule={ROUTE_RULES.probesPerHop} bounded text={form.probesPerHop}
          onText={(probesPerHop) => setForm({ ...form, probesPerHop })} />
        <NumberField rule={ROUTE_RULES.lossThresholdPct} bounded step={1} text={form.lossThresholdPct}
          onText={(lossThresholdPct) => setForm({ ...form, lossThresholdPct })} />
        <NumberField rule={ROUTE_RULES.perHopLatencyThresholdMs} bounded step={10} text={form.perHopLatencyThresholdMs}
          onText={(perHopLatencyThresholdMs) => setForm({ ...form, perHopLatencyThresholdMs })} />
        <NumberField rule={ROUTE_RULES.latencyRefMs} bounded step={50} text={form.latencyRefMs}
          onText={(latencyRefMs) => setForm({ ...form, latencyRefMs })} />
        <label class="settings-field">
          <span>丢包权重 α ({form.alpha.toFixed(2)})</span>
          <input type="range" min={0} max={1} step={0.05} value={String(form.alpha)}
            onInput={(event) => setForm({ ...form, ...weightsFor(Number((event.currentTarget as HTMLInputElement).value)) })} />
          <small class="settings-beta">时延权重 β = {form.beta.toFixed(2)}</small>
        </label>
      </div>
      <Footer status={status} onReset={route.reset} onSave={route.save} />
    </Card>
  );
}
