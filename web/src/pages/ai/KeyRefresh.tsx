// "刷新 Token" where the service's refusal of the key is shown, so staff get a new key without leaving the
// page; the core sends it from the next request on.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';
import { CheckIcon, RefreshIcon } from '../../look/icons';
import { fetchNewAiKey } from '../../stores/aiCredentials';
import { getLoggedInUsername } from '../../stores/login';

export const KEY_REFRESHED_TEXT = ' Token 刷新成功';
export const KEY_REFRESH_FAILED_TEXT = 'Token 刷新失败';

type RefreshState = 'idle' | 'refreshing' | 'success' | 'error';

export function KeyRefresh() {
  const [state, setState] = useState<RefreshState>('idle');
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);

  const refresh = async () => {
    const username = getLoggedInUsername();
    if (!username) return setState('error');
    setState('refreshing');
    try {
      await fetchNewAiKey(username);
      if (live.current) setState('success');
    } catch (error) {
      console.error('刷新 Token 失败:', errorText(error));
      if (live.current) setState('error');
    }
  };

  return (
    <div class="ai-key-refresh">
      <button type="button" class="ai-key-refresh-button" disabled={state === 'refreshing'} onClick={refresh}>
        <RefreshIcon size={13} class={state === 'refreshing' ? 'spin' : undefined} />
        {state === 'refreshing' ? '刷新中…' : '刷新 Token'}
      </button>
      {state === 'success' && <span class="ai-key-refresh-status ok"><CheckIcon size={13} />{KEY_REFRESHED_TEXT}</span>}
      {state === 'error' && <span class="ai-key-refresh-status fail">{KEY_REFRESH_FAILED_TEXT}</span>}
    </div>
  );
}
