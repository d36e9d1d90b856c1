// The window check's page: the product's interface, started as the product starts it, with the check
// that exercises the shell from inside the real window. Built apart, so the product carries none of it.
import { h, render } from 'preact';
import { App } from '../src/App';
import { prepareLaunch } from '../src/launch';
import '../src/look/base.css';
import { callCommand, callShell } from '../src/bridge';
import { runReportCheck } from './reportCheck';
import { runSelfTest } from './selftest';

const startedAt = location.href;
prepareLaunch();
render(<App />, document.getElementById('root')!);
interface Plan {
  check?: string;
  hold?: { command: string; args?: Record<string, unknown> };
}

// "hold" starts one run and leaves the window to the test, which watches the run and ends the window.
void callShell<Plan>('selftest_plan')
  .catch((): Plan => ({ check: 'start-up' }))
  .then((plan) => {
    if (plan.check === 'hold' && plan.hold) return callCommand(plan.hold.command, plan.hold.args ?? {}).catch(() => undefined);
    return plan.check === 'report' ? runReportCheck() : runSelfTest(startedAt);
  });
