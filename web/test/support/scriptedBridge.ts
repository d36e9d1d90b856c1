// The window's bridge as a test scripts it: commands go to a mock the test answers, events reach the
// listeners a run registered when the test emits them. A test file installs it with
// `vi.mock('../src/bridge', () => import('./support/scriptedBridge'))`.
import { vi } from 'vitest';

type Handler = (event: { event: string; payload: unknown }) => void;

export const callCommand = vi.fn();
const listeners = new Map<Handler, string>();

export async function listenEvent(name: string, handler: Handler): Promise<() => void> {
  listeners.set(handler, name);
  return () => listeners.delete(handler);
}

export function emit(event: string, payload: Record<string, unknown>): void {
  for (const [handler, name] of [...listeners]) if (name === event) handler({ event, payload });
}

export function resetBridge(): void {
  listeners.clear();
  callCommand.mockReset();
}

// As the real bridge turns a thrown value into the text to show.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}

// Answers each command from the table the test fills; a command left out is refused as the core does.
export function answerFrom(table: () => Record<string, () => unknown>): void {
  callCommand.mockImplementation(async (name: string) => {
    const answer = table()[name];
    if (!answer) throw `command ${name} not found`;
    return answer();
  });
}
