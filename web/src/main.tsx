import { h, render } from 'preact';
import { App } from './App';
import { runSelfTest } from './selftest';
import './style.css';

render(<App />, document.getElementById('root')!);

// The window's start-up check sets this flag through a script of its own; a normal start never does.
if ((globalThis as { __pathlyraSelfTest?: unknown }).__pathlyraSelfTest) void runSelfTest();
