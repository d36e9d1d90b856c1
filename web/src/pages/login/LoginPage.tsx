import { h, type ComponentType } from 'preact';
import { useState } from 'preact/hooks';
import { invoke } from '../../commands';
import { GaugeIcon, SparklesIcon, TimerIcon, type IconProps } from '../../look/icons';
import { navigate } from '../../lib/router';
import { handOverAiCredentials, storeAiToken } from '../../stores/aiCredentials';
import { recordLogin, verifyLogin, withdrawLogin } from '../../stores/login';
import './login.css';

export const WRONG_LOGIN_TEXT = '工号或密码错误';
export const CREDENTIAL_FAILED_TEXT = '登录成功，但获取 AI 凭证失败，请稍后重试';

function LoginFeatureLine({ icon: Icon, text }: { icon: ComponentType<IconProps>; text: string }) {
  return (
    <div class="login-feature">
      <span class="login-feature-icon">
        <Icon size={16} />
      </span>
      <span>{text}</span>
    </div>
  );
}

interface LoginFieldProps {
  label: string;
  name: 'username' | 'password';
  type: 'text' | 'password';
  placeholder: string;
  value: string;
  onValue: (value: string) => void;
}

function LoginField({ label, name, type, placeholder, value, onValue }: LoginFieldProps) {
  return (
    <label class="login-field">
      <span>{label}</span>
      <input
        // Preact types each input kind apart; both kinds here take the same attributes.
        type={type as 'text'}
        name={name}
        placeholder={placeholder}
        autocomplete={name === 'username' ? 'username' : 'current-password'}
        value={value}
        onInput={(e) => onValue(e.currentTarget.value)}
      />
    </label>
  );
}

// The key of the AI service, fetched in the operator's name, protected into storage and handed to the core.
async function fetchAiCredentials(username: string): Promise<void> {
  const token = await invoke('ai_fetch_temp_token', { username });
  const apiUrl = await invoke('ai_get_api_base_url', {});
  console.log('Token 获取成功:', {
    name: token.name,
    expiresAt: new Date(token.expires_at * 1000).toLocaleString(),
    apiUrl,
  });
  await storeAiToken(token.key, token.expires_at, apiUrl);
  await handOverAiCredentials({ token: token.key, apiUrl });
}

export default function LoginPage() {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(false);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    // The password check takes the core a moment, so the form is busy from the start.
    setBusy(true);
    setMessage('');
    let accepted: boolean;
    try {
      accepted = (await verifyLogin(username, password, remember)) === true;
    } catch (error) {
      // The core refuses every login with a text of its own when no operator is configured.
      setMessage(typeof error === 'string' && error ? error : WRONG_LOGIN_TEXT);
      setBusy(false);
      return;
    }
    if (!accepted) {
      setMessage(WRONG_LOGIN_TEXT);
      setBusy(false);
      return;
    }
    try {
      await fetchAiCredentials(username);
      recordLogin(username, remember);
    } catch (error) {
      console.error('获取 AI token 失败:', error);
      // The core recorded the login when it accepted the pair; without a key this attempt counts for
      // nothing, and a login that held before it holds on as it was.
      await withdrawLogin();
      setMessage(CREDENTIAL_FAILED_TEXT);
      setBusy(false);
      return;
    }
    navigate('/');
  };

  return (
    <div class="login-page">
      <aside class="login-brand">
        <div class="login-brand-title">
          <span class="login-logo-tile">
            <img src="/logo.png" alt="Logo" width={36} height={36} />
          </span>
          <h2> Pathlyra-客户端</h2>
        </div>
        <p class="login-tagline">全方位网络诊断 · 智能故障分析 · 一键生成报告</p>
        <div class="login-features">
          <LoginFeatureLine icon={GaugeIcon} text="上下行带宽实时测速" />
          <LoginFeatureLine icon={TimerIcon} text="时延抖动精准检测" />
          <LoginFeatureLine icon={SparklesIcon} text="AI 智能故障诊断分析" />
        </div>
      </aside>
      <main class="login-pane">
        <form class="login-form" onSubmit={submit} noValidate>
          <div class="login-heading">
            <h1>欢迎登录</h1>
            <p>请输入您的工号和密码</p>
          </div>
          <LoginField label="工号" name="username" type="text" placeholder="请输入工号" value={username} onValue={setUsername} />
          <LoginField label="密码" name="password" type="password" placeholder="请输入密码" value={password} onValue={setPassword} />
          <label class="login-remember">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.currentTarget.checked)} />
            <span>记住用户</span>
          </label>
          {message && (
            <p class="login-message" role="alert">
              {message}
            </p>
          )}
          <button type="submit" class="login-submit" disabled={busy}>
            {busy ? '登录中...' : '登 录'}
          </button>
        </form>
        <footer class="login-footer">Pathlyra-客户端</footer>
      </main>
    </div>
  );
}
