// The login as the page keeps it. The core holds the login that counts (it checked the password and
// records the moment); these keys mirror its answer for the pages that read them.
import { invoke, type LoginStatus } from '../commands';
import { readText, removeKey, writeText } from './storage';

export const LOGIN_KEYS = {
  isLoggedIn: 'isLoggedIn',
  loginAtMs: 'loginAtMs',
  rememberUser: 'rememberUser',
  username: 'username',
} as const;
export const AI_TOKEN_KEYS = { token: 'aiToken', expires: 'aiTokenExpires', apiUrl: 'aiApiUrl' } as const;

export function recordLogin(username: string, remember: boolean, now = Date.now()): void {
  writeText(LOGIN_KEYS.isLoggedIn, 'true');
  writeText(LOGIN_KEYS.loginAtMs, String(now));
  writeText(LOGIN_KEYS.rememberUser, remember ? 'true' : 'false');
  writeText(LOGIN_KEYS.username, username);
}

// An ended login takes the AI key with it.
export function clearLogin(): void {
  for (const key of [...Object.values(LOGIN_KEYS), ...Object.values(AI_TOKEN_KEYS)]) removeKey(key);
}

export function getLoggedInUsername(): string | undefined {
  return readText(LOGIN_KEYS.username) ?? undefined;
}

// Asks the core whether its login still holds and brings the mirror in line: a live login is written
// back (a storage the user cleared fills again), an ended or absent one clears the keys and the AI key.
// An unanswered question counts as logged out.
export async function confirmLogin(): Promise<boolean> {
  let status: LoginStatus | undefined;
  try {
    status = await invoke('get_login_status', {});
  } catch {
    status = undefined;
  }
  if (!status?.loggedIn) {
    clearLogin();
    return false;
  }
  writeText(LOGIN_KEYS.isLoggedIn, 'true');
  if (typeof status.loginAtMs === 'number') writeText(LOGIN_KEYS.loginAtMs, String(status.loginAtMs));
  if (typeof status.remember === 'boolean') writeText(LOGIN_KEYS.rememberUser, String(status.remember));
  if (typeof status.operatorId === 'string') writeText(LOGIN_KEYS.username, status.operatorId);
  return true;
}

// The operator's ID and password, checked by the core; true when they match and the login is recorded.
export function verifyLogin(username: string, password: string, remember: boolean): Promise<boolean> {
  return invoke('verify_login', { username, password, remember });
}

// After `verifyLogin` let the pair in and the AI key then failed: the core takes back what the check did
// (a login it renewed keeps its former time, one it began ends), and a login kept here is brought in line
// with the core's. Without one kept nothing here is touched, so a key stored on the way stays.
export async function withdrawLogin(): Promise<void> {
  await invoke('withdraw_login', {}).catch(() => {});
  if (readText(LOGIN_KEYS.isLoggedIn) === 'true') await confirmLogin();
}
