import { h, Fragment } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { callCommand, listenEvent, type CoreEvent } from './bridge';

// Events the core pushes while tests and the assistant run.
const CORE_EVENTS = ['speed_progress', 'latency_ping', 'route_trace', 'route_probe', 'ai-chat-chunk', 'ai-diagnosis-progress'];

function parseArgs(text: string): Record<string, unknown> {
  const value = text.trim() === '' ? {} : JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw 'arguments must be a JSON object';
  return value;
}

export function App() {
  const [command, setCommand] = useState('test_echo');
  const [args, setArgs] = useState('{"value": "hello"}');
  const [answer, setAnswer] = useState<{ ok: boolean; text: string } | null>(null);
  const [eventName, setEventName] = useState('test_event');
  const [events, setEvents] = useState<CoreEvent[]>([]);
  const [listening, setListening] = useState<string[]>([]);

  const subscribe = async (name: string) => {
    if (!name || listening.includes(name)) return;
    try {
      await listenEvent(name, (event) => setEvents((list) => [event, ...list].slice(0, 50)));
      setListening((list) => [...list, name]);
    } catch (error) {
      setAnswer({ ok: false, text: String(error) });
    }
  };

  useEffect(() => {
    for (const name of [...CORE_EVENTS, 'test_event']) void subscribe(name);
  }, []);

  const invoke = async () => {
    try {
      const value = await callCommand(command, parseArgs(args));
      setAnswer({ ok: true, text: JSON.stringify(value) });
    } catch (error) {
      setAnswer({ ok: false, text: String(error) });
    }
  };

  return (
    <>
      <header>
        <img src="/logo.png" alt="" width={32} height={32} />
        <h1>Pathlyra</h1>
      </header>
      <main>
        <section>
          <label>
            Command <input id="command" value={command} onInput={(e) => setCommand(e.currentTarget.value)} />
          </label>
          <label>
            Arguments <input id="args" value={args} onInput={(e) => setArgs(e.currentTarget.value)} />
          </label>
          <button id="invoke" onClick={invoke}>
            Invoke
          </button>
          {answer && (
            <pre id="answer" class={answer.ok ? 'ok' : 'error'}>
              {answer.text}
            </pre>
          )}
        </section>
        <section>
          <label>
            Event <input id="event-name" value={eventName} onInput={(e) => setEventName(e.currentTarget.value)} />
          </label>
          <button id="listen" onClick={() => subscribe(eventName)}>
            Listen
          </button>
          <p id="listening">{listening.join(' ')}</p>
          <ul id="events">
            {events.map((event, index) => (
              <li key={index}>
                {event.event}: {JSON.stringify(event.payload)}
              </li>
            ))}
          </ul>
        </section>
      </main>
    </>
  );
}
