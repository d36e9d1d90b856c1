// The script the window injects before the page: link rules and the dialog replacements.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const source = readFileSync(resolve(__dirname, '../../src/shell/page_hooks.js'), 'utf8');

let postMessage: ReturnType<typeof vi.fn>;

// The script installs its click listener for good, so it runs once against a handler that forwards to
// each test's own mock.
beforeAll(() => {
  const shell = { postMessage: (message: unknown) => postMessage(message) };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { pathlyraShell: shell } };
  new Function(source)();
});

beforeEach(() => {
  postMessage = vi.fn(async () => '{"ok":null}');
});

afterEach(() => {
  document.body.innerHTML = '';
});

type LinkCase = {
  href: string;
  target?: string;
  init?: MouseEventInit;
  pageHandles?: boolean;
  opens: boolean;
};

const cases: [string, LinkCase][] = [
  ['target _blank, http', { href: 'http://example.invalid/a', target: '_blank', opens: true }],
  ['target _BLANK in capitals', { href: 'https://example.invalid/b', target: '_BLANK', opens: true }],
  ['ctrl on a plain link', { href: 'https://example.invalid/c', init: { ctrlKey: true }, opens: true }],
  ['shift on a plain link', { href: 'mailto:a@example.invalid', init: { shiftKey: true }, opens: true }],
  ['tel with target _blank', { href: 'tel:+8610000', target: '_blank', opens: true }],
  ['plain click without target', { href: 'https://example.invalid/d', opens: false }],
  ['target _self', { href: 'https://example.invalid/e', target: '_self', opens: false }],
  ['meta held', { href: 'https://example.invalid/f', target: '_blank', init: { metaKey: true }, opens: false }],
  ['alt held', { href: 'https://example.invalid/g', target: '_blank', init: { altKey: true }, opens: false }],
  ['middle button', { href: 'https://example.invalid/h', target: '_blank', init: { button: 1 }, opens: false }],
  ['handled by the page', { href: 'https://example.invalid/i', target: '_blank', pageHandles: true, opens: false }],
  ['file scheme', { href: 'file:///etc/hostname', target: '_blank', opens: false }],
  ['javascript scheme', { href: 'javascript:void 0', target: '_blank', opens: false }],
  ['ftp scheme', { href: 'ftp://example.invalid/', init: { ctrlKey: true }, opens: false }],
];

describe('link clicks', () => {
  it.each(cases)('%s', (_, link) => {
    const anchor = document.createElement('a');
    anchor.setAttribute('href', link.href);
    if (link.target) anchor.setAttribute('target', link.target);
    const inner = document.createElement('span');
    anchor.append(inner);
    if (link.pageHandles) anchor.addEventListener('click', (event) => event.preventDefault());
    document.body.append(anchor);
    const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...link.init });
    inner.dispatchEvent(event);
    if (link.opens) {
      expect(postMessage).toHaveBeenCalledWith({ name: 'open_url', args: { url: new URL(link.href).href } });
      expect(event.defaultPrevented).toBe(true);
    } else {
      expect(postMessage).not.toHaveBeenCalled();
      expect(event.defaultPrevented).toBe(!!link.pageHandles);
    }
  });
});

describe('dialogs', () => {
  it.each([
    ['{"ok":true}', true],
    ['{"ok":false}', false],
    ['{"error":"not allowed"}', false],
  ])('confirm answers a promise (reply %s)', async (reply, expected) => {
    postMessage.mockResolvedValue(reply);
    const answer = window.confirm('删除全部记录？') as unknown;
    expect(answer).toBeInstanceOf(Promise);
    await expect(answer).resolves.toBe(expected);
    expect(postMessage).toHaveBeenCalledWith({ name: 'dialog_confirm', args: { message: '删除全部记录？' } });
  });

  it('alert hands the text to the native message box and returns at once', () => {
    expect(window.alert(42)).toBeUndefined();
    expect(postMessage).toHaveBeenCalledWith({ name: 'dialog_message', args: { message: '42' } });
  });
});
