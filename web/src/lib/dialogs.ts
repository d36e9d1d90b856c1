// The yes/no question. Inside the window the shell's replacement of confirm answers a promise (its own
// dialog); a plain browser answers at once. Either way the caller awaits the answer before acting.
export async function ask(message: string): Promise<boolean> {
  const answer = window.confirm(message) as boolean | Promise<boolean>;
  return (await answer) === true;
}
