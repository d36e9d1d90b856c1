// The shared mounted flag and timers: a timer runs while its component is shown, none runs or stays
// pending after it was unmounted, and an answer that arrives afterwards sets no state.
import { h, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMountedTimers, type MountedTimers } from '../src/lib/useMountedTimers';

let root: HTMLElement;
let held: MountedTimers | undefined;
let setShown: ((text: string) => void) | undefined;
// Every text the component took into its state.
const taken: string[] = [];

// Shows a text that the test changes through the hook, as a page does with a late answer or a mark.
function Probe() {
  const timers = useMountedTimers();
  const [text, setText] = useState('start');
  held = timers;
  setShown = (next) => {
    if (!timers.mounted()) return;
    taken.push(next);
    setText(next);
  };
  return <p>{text}</p>;
}

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.append(root);
});

afterEach(async () => {
  await act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
  held = undefined;
  taken.length = 0;
});

const shown = () => root.querySelector('p')?.textContent;

describe('useMountedTimers', () => {
  it('runs a timer while the component is shown, and keeps one object across renders', async () => {
    await act(() => render(<Probe />, root));
    const first = held!;
    const action = vi.fn(() => setShown!('later'));
    act(() => first.later(1500, action));
    await act(() => void vi.advanceTimersByTime(1499));
    expect(action).not.toHaveBeenCalled();
    await act(() => void vi.advanceTimersByTime(1));
    expect(action).toHaveBeenCalledTimes(1);
    expect(shown()).toBe('later');
    expect(held).toBe(first);
    expect(first.mounted()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('clears every pending timer at unmount and runs none of them', async () => {
    await act(() => render(<Probe />, root));
    const timers = held!;
    const actions = [vi.fn(), vi.fn(), vi.fn()];
    actions.forEach((action, index) => timers.later(1000 * (index + 1), action));
    await act(() => void vi.advanceTimersByTime(1000));
    expect(actions[0]).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(2);

    await act(() => render(null, root));
    expect(vi.getTimerCount()).toBe(0);
    expect(timers.mounted()).toBe(false);
    await act(() => void vi.advanceTimersByTime(10_000));
    expect(actions[1]).not.toHaveBeenCalled();
    expect(actions[2]).not.toHaveBeenCalled();

    timers.later(10, actions[1]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sets no state from an answer that arrives after unmount', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(() => render(<Probe />, root));
    let answer!: (text: string) => void;
    const late = new Promise<string>((resolve) => (answer = resolve)).then((text) => setShown!(text));
    await act(() => render(null, root));
    answer('too late');
    await act(() => late);
    // Shown again: a new component starts over and nothing of the old one's answer reaches it.
    await act(() => render(<Probe />, root));
    expect(shown()).toBe('start');
    expect(taken).toEqual([]);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});
