// The window check's page: the product's interface, started as the product starts it, with the check
// that exercises the shell from inside the real window. Built apart, so the product carries none of it.
import { h, render } from 'preact';
import { App } from '../src/App';
import { prepareLaunch } from '../src/launch';
import '../src/look/base.css';
import { runSelfTest } from './selftest';

const startedAt = location.href;
prepareLaunch();
render(<App />, document.getElementById('root')!);
void runSelfTest(startedAt);
