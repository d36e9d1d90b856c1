// The data summary command end to end through the test bridge: a session created and summarised over the
// real core and history file, with the public-address and DNS services of the test on loopback.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { OPERATOR, PASSWORD, invoke, skipReason, startDeployment } from './harness.mjs';
import { DNS_ECHO_ANSWER, startHostServices } from './host_services.mjs';

describe('ai_build_summary through the bridge', { skip: skipReason }, () => {
  let services;
  let deployment;

  before(async () => {
    services = await startHostServices();
    deployment = await startDeployment(undefined, { settings: services.settings });
    assert.deepEqual(await invoke(deployment.bridge, 'verify_login', { username: OPERATOR, password: PASSWORD }),
      { ok: true });
  });

  after(async () => {
    await deployment?.close();
    await services?.close();
  });

  it('stores the document, answers it sorted by key and moves the session to planning', async () => {
    const bridge = deployment.bridge;
    const endMs = Date.now();
    const startMs = endMs - 3_600_000;
    const created = await invoke(bridge, 'ai_create_session',
      { request: { probePolicy: 'smart', scene: 'Live', timeRangeStartMs: startMs, timeRangeEndMs: endMs } });
    const { sessionId } = created.ok;
    const answer = await invoke(bridge, 'ai_build_summary', { sessionId, startMs, endMs });
    assert.ok(answer.ok, JSON.stringify(answer));
    const summary = answer.ok;
    assert.deepEqual(Object.keys(summary), ['anomalies', 'dataDensity', 'dataQuality', 'environment',
      'metricsSummary', 'scene', 'sceneSignals', 'timeRange']);
    assert.deepEqual(summary.timeRange, { durationHuman: '1h', endMs, startMs });
    assert.equal(summary.scene, 'Live');
    assert.equal(summary.sceneSignals.live, null);
    assert.equal(summary.environment.publicIp, services.publicIp);
    if (services.dnsEcho) assert.deepEqual(summary.environment.dnsServers, [DNS_ECHO_ANSWER]);
    assert.deepEqual(Object.keys(summary.metricsSummary), ['latency', 'live', 'optical', 'resource', 'routeTrace',
      'speed']);
    assert.deepEqual(summary.dataQuality, { aggregatedOnly: false, gaps: [], note: null, source: 'raw' });

    const { session } = (await invoke(bridge, 'ai_get_session', { sessionId })).ok;
    assert.equal(session.status, 'planning');
    const stored = JSON.parse(session.summaryJson);
    assert.deepEqual(Object.keys(stored), ['timeRange', 'scene', 'environment', 'metricsSummary', 'dataDensity',
      'anomalies', 'dataQuality', 'sceneSignals']);
    assert.deepEqual(stored.environment, summary.environment);
  });

  it('refuses a fractional bound and an unknown session', async () => {
    const bridge = deployment.bridge;
    const fractional = await invoke(bridge, 'ai_build_summary', { sessionId: 'x', startMs: 1.5, endMs: 2 });
    assert.match(fractional.error, /^invalid args `startMs` for command `ai_build_summary`: /);
    assert.deepEqual(await invoke(bridge, 'ai_build_summary', { sessionId: 'x', startMs: 1, endMs: 2 }),
      { error: 'Query returned no rows' });
  });
});
