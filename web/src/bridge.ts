// The interface's only road to the core: named commands with a JSON object of arguments, and named events.
// Inside the window the shell's script message handlers carry both; in a browser (tests) the test bridge's
// HTTP endpoints do, authorised by the token the page was opened with.

export interface CoreEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: CoreEvent<T>) => void;
export type Unlisten = () => void;

interface ReplyingHandler {
  postMessage(message: unknown): Promise<unknown>;
}
interface NativeHandlers {
  pathlyraInvoke?: ReplyingHandler;
  pathlyraShell?: ReplyingHandler;
}

// The function the shell calls with every event it pushes into the page.
export const EVENT_DISPATCHER = '__pathlyraDispatchEvent';
export const TOKEN_KEY = 'pathlyra_bridge_token';

function nativeHandlers(): NativeHandlers | undefined {
  const webkit = (globalThis as { webkit?: { messageHandlers?: NativeHandlers } }).webkit;
  return webkit?.messageHandlers?.pathlyraInvoke ? webkit.messageHandlers : undefined;
}

// A refusal the core declares a kind for (a busy session, an expired key …): the page tells it apart by
// `kind`, and shows `message`, the text staff read. Other refusals are thrown as their text alone.
export class CommandError extends Error {
  constructor(message: string, readonly kind: string) {
    super(message);
    this.name = 'CommandError';
  }
  override toString(): string {
    return this.message;
  }
}

// A thrown value as the text to show: a text as it is, an error's message, else its string form.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Both transports answer {"ok": value} or {"error": text}; anything else is a transport fault.
function settle(reply: unknown): unknown {
  const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
  if (envelope && typeof envelope === 'object') {
    if ('error' in envelope) {
      const { error, kind } = envelope as { error: unknown; kind?: unknown };
      if (typeof kind === 'string') throw new CommandError(errorText(error), kind);
      throw errorText(error);
    }
    if ('ok' in envelope) return (envelope as { ok: unknown }).ok;
  }
  throw `malformed reply: ${typeof reply === 'string' ? reply : JSON.stringify(reply)}`;
}

// The test bridge hands the token in the first URL; routes change the URL later, so it is kept per tab.
export function bridgeToken(): string {
  const fromUrl = new URLSearchParams(globalThis.location?.search ?? '').get('token');
  if (fromUrl) {
    globalThis.sessionStorage?.setItem(TOKEN_KEY, fromUrl);
    return fromUrl;
  }
  return globalThis.sessionStorage?.getItem(TOKEN_KEY) ?? '';
}

export async function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = nativeHandlers();
  if (native) {
    let reply: unknown;
    try {
      reply = await native.pathlyraInvoke!.postMessage({ name, args });
    } catch (error) {
      throw errorText(error);
    }
    return settle(reply) as T;
  }
  let response: Response;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Pathlyra-Token': bridgeToken() },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw errorText(error);
  }
  const body = await response.text();
  if (!response.ok) throw `HTTP ${response.status}${body ? `: ${body}` : ''}`;
  try {
    return settle(body) as T;
  } catch (error) {
    if (error instanceof CommandError) throw error;
    throw errorText(error);
  }
}

// Calls of the window shell itself (dialogs, the URL opener); absent outside the window.
export async function callShell<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = nativeHandlers()?.pathlyraShell;
  if (!shell) throw 'not available outside the window';
  let reply: unknown;
  try {
    reply = await shell.postMessage({ name, args });
  } catch (error) {
    throw errorText(error);
  }
  return settle(reply) as T;
}

const handlers = new Map<string, Set<EventHandler>>();
let stream: EventSource | undefined;
let streamOpen: Promise<void> | undefined;

function deliver(name: string, payload: unknown) {
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(`handler of ${name} failed`, error);
    }
  }
}

(globalThis as Record<string, unknown>)[EVENT_DISPATCHER] = deliver;

function openStream(): Promise<void> {
  if (streamOpen) return streamOpen;
  const source = new EventSource(`/events?token=${encodeURIComponent(bridgeToken())}`);
  stream = source;
  // A message holds one event, or the list of those that were waiting together.
  source.onmessage = (message) => {
    let data: unknown;
    try {
      data = JSON.parse(message.data);
    } catch {
      return;
    }
    for (const item of (Array.isArray(data) ? data : [data]) as { event?: unknown; payload?: unknown }[]) {
      if (typeof item?.event === 'string') deliver(item.event, item.payload);
    }
  };
  streamOpen = new Promise((resolve, reject) => {
    source.onopen = () => resolve();
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) {
        closeStream();
        reject('event stream refused');
      }
    };
  });
  return streamOpen;
}

function closeStream() {
  stream?.close();
  stream = undefined;
  streamOpen = undefined;
}

// Completes once events of that name can arrive; the returned action removes the handler, and the last one
// removed closes the test bridge's event stream.
export async function listenEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  const entry = handler as EventHandler;
  set.add(entry);
  if (!nativeHandlers()) {
    try {
      await openStream();
    } catch (error) {
      set.delete(entry);
      throw errorText(error);
    }
  }
  return () => {
    const current = handlers.get(name);
    if (!current?.delete(entry)) return;
    if (current.size === 0) handlers.delete(name);
    if (handlers.size === 0 && !nativeHandlers()) closeStream();
  };
}
