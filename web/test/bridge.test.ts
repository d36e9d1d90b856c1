import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('../src/bridge');

async function freshBridge(): Promise<Bridge> {
  vi.resetModules();
  return import('../src/bridge');
}

function setUrl(search: string) {
  window.history.replaceState(null, '', `/${search}`);
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete (globalThis as { webkit?: unknown }).webkit;
  sessionStorage.clear();
  setUrl('');
});

describe('inside the window', () => {
  let postMessage: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    postMessage = vi.fn();
    (globalThis as { webkit?: unknown }).webkit = { messageHandlers: { pathlyraInvoke: { postMessage } } };
  });

  it.each([
    ['a value', '{"ok":{"a":[1,2]}}', { resolves: { a: [1, 2] } }],
    ['null', '{"ok":null}', { resolves: null }],
    ['an error text', '{"error":"speed test cancelled"}', { rejects: 'speed test cancelled' }],
    ['a malformed reply', '{"neither":1}', { rejects: 'malformed reply: {"neither":1}' }],
  ])('settles %s from the shell', async (_, reply, expected) => {
    const bridge = await freshBridge();
    postMessage.mockResolvedValue(reply);
    const call = bridge.callCommand('get_thing', { sessionId: 'x' });
    if ('resolves' in expected) await expect(call).resolves.toEqual(expected.resolves);
    else await expect(call).rejects.toBe(expected.rejects);
    expect(postMessage).toHaveBeenCalledWith({ name: 'get_thing', args: { sessionId: 'x' } });
  });

  it('turns a failed message post into a text', async () => {
    const bridge = await freshBridge();
    postMessage.mockRejectedValue(new Error('handler gone'));
    await expect(bridge.callCommand('x')).rejects.toBe('handler gone');
    expect(postMessage).toHaveBeenCalledWith({ name: 'x', args: {} });
  });

  it('delivers pushed events to the handlers of that name until they unlisten', async () => {
    const bridge = await freshBridge();
    const speed = vi.fn();
    const other = vi.fn();
    const stop = await bridge.listenEvent('speed_progress', speed);
    await bridge.listenEvent('latency_ping', other);
    const dispatch = (globalThis as unknown as Record<string, (n: string, p: unknown) => void>)[bridge.EVENT_DISPATCHER];
    dispatch('speed_progress', { phase: 'download', mbps: 1.5 });
    stop();
    dispatch('speed_progress', { phase: 'upload' });
    expect(speed.mock.calls).toEqual([[{ event: 'speed_progress', payload: { phase: 'download', mbps: 1.5 } }]]);
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps delivering to other handlers when one throws', async () => {
    const bridge = await freshBridge();
    const second = vi.fn();
    await bridge.listenEvent('e', () => {
      throw new Error('page fault');
    });
    await bridge.listenEvent('e', second);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    (globalThis as unknown as Record<string, (n: string, p: unknown) => void>)[bridge.EVENT_DISPATCHER]('e', 1);
    expect(second).toHaveBeenCalledWith({ event: 'e', payload: 1 });
  });

  it('refuses shell calls outside the window', async () => {
    delete (globalThis as { webkit?: unknown }).webkit;
    const bridge = await freshBridge();
    await expect(bridge.callShell('dialog_save')).rejects.toBe('not available outside the window');
  });
});

describe('through the test bridge', () => {
  it('posts the arguments with the token of the first URL, kept after the URL changes', async () => {
    const fetchMock = vi.fn(async () => new Response('{"ok":"pong"}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    setUrl('?token=t0k3n');
    const bridge = await freshBridge();
    await expect(bridge.callCommand('test_echo', { value: 'ping' })).resolves.toBe('pong');
    setUrl('settings');
    await expect(bridge.callCommand('a b')).resolves.toBe('pong');
    const [[firstUrl, first], [secondUrl, second]] = fetchMock.mock.calls as unknown as [string, RequestInit][];
    expect(firstUrl).toBe('/invoke/test_echo');
    expect(first.method).toBe('POST');
    expect(first.body).toBe('{"value":"ping"}');
    expect((first.headers as Record<string, string>)['X-Pathlyra-Token']).toBe('t0k3n');
    expect(secondUrl).toBe('/invoke/a%20b');
    expect(second.body).toBe('{}');
    expect((second.headers as Record<string, string>)['X-Pathlyra-Token']).toBe('t0k3n');
  });

  it.each([
    ['an error text', new Response('{"error":"unknown command: x"}'), 'unknown command: x'],
    ['a refusal', new Response('forbidden', { status: 403 }), 'HTTP 403: forbidden'],
    ['a body that is not JSON', new Response('<html>'), /^SyntaxError|JSON/],
  ])('rejects with a text on %s', async (_, response, expected) => {
    vi.stubGlobal('fetch', vi.fn(async () => response));
    const bridge = await freshBridge();
    const error = await bridge.callCommand('x').catch((e: unknown) => e);
    expect(typeof error).toBe('string');
    if (typeof expected === 'string') expect(error).toBe(expected);
    else expect(error).toMatch(expected);
  });

  it('rejects with a text when the server cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const bridge = await freshBridge();
    await expect(bridge.callCommand('x')).rejects.toBe('Failed to fetch');
  });

  class FakeEventSource {
    static CLOSED = 2;
    static instances: FakeEventSource[] = [];
    readyState = 0;
    closed = false;
    onopen?: () => void;
    onerror?: () => void;
    onmessage?: (message: { data: string }) => void;
    constructor(public url: string) {
      FakeEventSource.instances.push(this);
    }
    close() {
      this.closed = true;
      this.readyState = 2;
    }
  }

  beforeEach(() => {
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
  });

  it('listens on one event stream opened with the token and closes it with the last handler', async () => {
    setUrl('?token=abc');
    const bridge = await freshBridge();
    const handler = vi.fn();
    const pending = bridge.listenEvent('route_trace', handler);
    const [source] = FakeEventSource.instances;
    expect(source.url).toBe('/events?token=abc');
    source.onopen!();
    const stopTrace = await pending;
    const stopPing = await bridge.listenEvent('latency_ping', () => {});
    expect(FakeEventSource.instances).toHaveLength(1);
    source.onmessage!({ data: '{"event":"route_trace","payload":{"hop":1}}' });
    source.onmessage!({ data: 'not json' });
    source.onmessage!({ data: '{"event":"speed_progress","payload":{}}' });
    // Events that waited together come as one list, delivered in its order.
    source.onmessage!({ data: '[{"event":"route_trace","payload":{"hop":2}},7,{"event":"speed_progress"},{"event":"route_trace","payload":{"hop":3}}]' });
    expect(handler.mock.calls).toEqual([
      [{ event: 'route_trace', payload: { hop: 1 } }],
      [{ event: 'route_trace', payload: { hop: 2 } }],
      [{ event: 'route_trace', payload: { hop: 3 } }],
    ]);
    stopTrace();
    expect(source.closed).toBe(false);
    stopPing();
    expect(source.closed).toBe(true);
  });

  it('rejects when the event stream is refused', async () => {
    const bridge = await freshBridge();
    const pending = bridge.listenEvent('route_trace', () => {});
    const [source] = FakeEventSource.instances;
    source.readyState = FakeEventSource.CLOSED;
    source.onerror!();
    await expect(pending).rejects.toBe('event stream refused');
  });
});
