import { h, render } from 'preact';
import { App } from './App';
import { bridgeToken } from './bridge';
import { prepareLaunch } from './launch';
import './look/base.css';

// In a browser the bridge's token arrives in the first address; it is kept before a route replaces it.
bridgeToken();
prepareLaunch();
render(<App />, document.getElementById('root')!);
