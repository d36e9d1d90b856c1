// The window's dialogs.
import { callShell } from '../bridge';

// The yes/no question. Inside the window the shell's replacement of confirm answers a promise (its own
// dialog); a plain browser answers at once. Either way the caller awaits the answer before acting.
export async function ask(message: string): Promise<boolean> {
  const answer = window.confirm(message) as boolean | Promise<boolean>;
  return (await answer) === true;
}

export interface SaveFilter {
  name: string;
  extensions: string[];
}

// The window's save dialog: the chosen path, or null when the operator cancels.
export async function chooseSavePath(defaultPath: string, filters: SaveFilter[]): Promise<string | null> {
  const path = await callShell<string | null>('dialog_save', { defaultPath, filters });
  return typeof path === 'string' && path !== '' ? path : null;
}
