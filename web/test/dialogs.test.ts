import { afterEach, describe, expect, it, vi } from 'vitest';
import { ask } from '../src/lib/dialogs';

afterEach(() => vi.restoreAllMocks());

describe('ask', () => {
  it.each([
    ['the window’s promise of yes', Promise.resolve(true), true],
    ['the window’s promise of no', Promise.resolve(false), false],
    ['a browser’s yes', true, true],
    ['a browser’s no', false, false],
  ])('waits for %s', async (_, answer, expected) => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer as boolean);
    await expect(ask('清除全部历史数据？')).resolves.toBe(expected);
    expect(confirm).toHaveBeenCalledWith('清除全部历史数据？');
  });
});
