// The temporary AI key. Local storage keeps only the blob the core protected for this user; the key
// itself exists in the page only while it is handed over.
import { errorKind, invoke } from '../commands';
import { AI_TOKEN_KEYS, getLoggedInUsername } from './login';
import { readText, removeKey, writeText } from './storage';

export const AI_MODEL = 'Qwen3-235B-A22B';

export interface AiCredentials {
  token: string;
  apiUrl: string;
}

// Fails when the core will not protect the key; nothing is stored then.
export async function storeAiToken(key: string, expiresAtSec: number, apiUrl: string): Promise<void> {
  const blob = await invoke('protect_secret', { value: key });
  writeText(AI_TOKEN_KEYS.token, blob);
  writeText(AI_TOKEN_KEYS.expires, String(expiresAtSec));
  writeText(AI_TOKEN_KEYS.apiUrl, apiUrl);
}

function forgetAiToken(): void {
  for (const key of Object.values(AI_TOKEN_KEYS)) removeKey(key);
}

// The key while it has not expired. The core opens the blob only for a live login, so a blob that does
// not open gives nothing and stays (it opens again after the next login).
export async function getValidAiToken(now = Date.now()): Promise<AiCredentials | undefined> {
  const blob = readText(AI_TOKEN_KEYS.token);
  const expires = readText(AI_TOKEN_KEYS.expires);
  const apiUrl = readText(AI_TOKEN_KEYS.apiUrl);
  if (!blob || !expires || !apiUrl) return undefined;
  if (now >= Number(expires) * 1000) {
    forgetAiToken();
    return undefined;
  }
  try {
    return { token: await invoke('unprotect_secret', { protectedValue: blob }), apiUrl };
  } catch {
    return undefined;
  }
}

// Taken as a call to the AI service begins; given the call's failure, it forgets a key the service refused
// while its expiry said it was valid (revoked, or the service's clock ran ahead), so that the next refresh
// fetches a new one at once. Only the key stored when the call began is forgotten: one stored meanwhile
// (refreshed while the call ran) is newer than the refusal and stays, and the core sends it from its next
// request on. True when the failure was a refusal of the key.
export function watchKeyRefusal(): (error: unknown) => boolean {
  const storedAtStart = readText(AI_TOKEN_KEYS.token);
  return (error) => {
    if (errorKind(error) !== 'keyExpired') return false;
    if (readText(AI_TOKEN_KEYS.token) === storedAtStart) forgetAiToken();
    return true;
  };
}

// The core's words for a login that has ended, said too when the page finds it so.
export const NOT_LOGGED_IN_TEXT = '未登录或登录已过期，请重新登录';

// A new key for the operator logged in now: fetched, stored (then `onStored` sees its expiry in Unix
// seconds) and handed to the core, which sends it from the next request on. The key belongs to that
// login: when the login ended while it was fetched (the core answers so) or the page's login is no longer
// the operator's by the time it answers, nothing is stored and the failure is the login's end.
export async function fetchNewAiKey(username: string, onStored?: (expiresAtSec: number) => void): Promise<AiCredentials> {
  const token = await invoke('ai_fetch_temp_token', { username });
  const apiUrl = await invoke('ai_get_api_base_url', {});
  if (getLoggedInUsername() !== username) throw NOT_LOGGED_IN_TEXT;
  await storeAiToken(token.key, token.expires_at, apiUrl);
  onStored?.(token.expires_at);
  const credentials = { token: token.key, apiUrl };
  await handOverAiCredentials(credentials);
  return credentials;
}

// The core keeps AI credentials in memory only; this gives them to it. Only the three credential
// members go, so the core keeps the tuning values it has stored.
export function handOverAiCredentials(credentials: AiCredentials): Promise<null> {
  const settings = { apiUrl: credentials.apiUrl, apiKey: credentials.token, model: AI_MODEL };
  return invoke('ai_save_settings', { settings: JSON.stringify(settings) });
}

// At launch, whatever page is shown first.
export async function handOverStoredAiKey(): Promise<void> {
  const credentials = await getValidAiToken();
  if (!credentials) return;
  try {
    await handOverAiCredentials(credentials);
  } catch {
    // the AI pages ask again when they need the key
  }
}
