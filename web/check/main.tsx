// The window check's page: the product's interface, started as the product starts it, with the check
// that exercises the shell from inside the real window. Built apart, so the product carries none of it.
import { h, render } from 'preact';
import { App } from '../src/App';
import { prepareLaunch } from '../src/launch';
import '../src/look/base.css';
import { callShell } from '../src/bridge';
import { runReportCheck } from './reportCheck';
import { runSelfTest } from './selftest';

const startedAt = location.href;
prepareLaunch();
render(<App />, document.getElementById('root')!);
void callShell<{ check?: string }>('selftest_plan')
  .catch(() => ({ check: 'start-up' }))
  .then((plan) => (plan.check === 'report' ? runReportCheck() : runSelfTest(startedAt)));
