// What staff read when asking the AI service failed. The core's texts for the service's answers are the
// service client's English (with the reply quoted); the page tells them apart by their kind and says in
// Chinese what happened and what to do, with at most a short excerpt of what the service said.
import { errorText } from '../../bridge';
import { errorKind } from '../../commands';

export const CREDENTIAL_EXPIRED_TEXT = 'AI 凭证已过期，请到设置页面刷新 Token。';
export const CONNECTION_FAILED_TEXT = '连接失败';
export const UNREACHABLE_TEXT = '无法连接到 AI 服务（地址不可达、连接被拒绝或超时），请检查 API 地址和网络';
export const RATE_LIMITED_TEXT = 'AI 服务返回 HTTP 429（请求过于频繁），请稍后重试';
export const UNAVAILABLE_TEXT = 'AI 服务暂时不可用（服务器错误），请稍后重试';
export const BROKEN_REPLY_TEXT = 'AI 服务的回复中途中断，请稍后重试';
export const UNREADABLE_REPLY_TEXT = 'AI 服务的回复无法识别，请检查 API 地址是否指向兼容的服务';
export const BAD_ADDRESS_TEXT = 'API 地址无效，请检查 API 地址';
export const KEY_REFUSED_REASON = 'AI 服务拒绝了当前的 Token，请刷新 Token 后重试';

// The contractual texts of the service client, as the core sends them.
const RATE_LIMIT_EN = 'API rate limit exceeded. Please try again later.';
const UNAVAILABLE_EN = 'AI service is temporarily unavailable. Please try again later.';
const STATUS_TEXT = /^API (?:stream )?request failed \((\d{3})[^)]*\): ?([\s\S]*)$/;
// The HTTP client's texts for a request that got no answer, or whose answer broke off or did not read.
const TRANSPORT_TEXTS: readonly [string, string][] = [
  ['error sending request', UNREACHABLE_TEXT],
  ['request or response body error', BROKEN_REPLY_TEXT],
  ['error decoding response body', UNREADABLE_REPLY_TEXT],
  ['builder error', BAD_ADDRESS_TEXT],
];

const STATUS_PHRASES: Record<number, string> = {
  400: '请求无效', 403: '禁止访问', 404: '地址不存在', 405: '不支持的请求方法', 408: '请求超时', 413: '请求过大',
  422: '请求无法处理', 429: '请求过于频繁', 500: '服务器内部错误', 501: '功能未实现', 502: '网关错误',
  503: '服务暂不可用', 504: '网关超时',
};

function statusPhrase(status: number): string {
  if (STATUS_PHRASES[status]) return STATUS_PHRASES[status];
  if (status >= 500) return '服务器错误';
  if (status >= 400) return '请求被拒绝';
  return '请求被转向';
}

function advice(status: number): string {
  if (status >= 500 || status === 408 || status === 429) return '请稍后重试';
  if (status === 403) return '请检查 API Key';
  if (status === 404 || status < 400) return '请检查 API 地址';
  return '请检查 AI 设置';
}

export const EXCERPT_CHARS = 60;

// The first "message" (or "error") text member of a JSON body, also of one the core cut short.
const MESSAGE_MEMBER = /"(?:message|error)"\s*:\s*"((?:[^"\\]|\\.)*)/;

function bodyMessage(body: string): string | undefined {
  try {
    const parsed = JSON.parse(body) as { error?: unknown; message?: unknown } | null;
    const error = parsed?.error ?? parsed?.message;
    const message = typeof error === 'string' ? error : (error as { message?: unknown } | undefined)?.message;
    if (typeof message === 'string') return message;
  } catch {
    // cut short, or not JSON at all
  }
  const member = MESSAGE_MEMBER.exec(body)?.[1];
  if (member === undefined) return undefined;
  try {
    return JSON.parse(`"${member}"`) as string;
  } catch {
    return member;
  }
}

// The service's own words, short: the message of a JSON error body, else the body's text, on one line.
export function replyExcerpt(body: string): string {
  const text = bodyMessage(body) ?? body;
  const line = text.replace(/\s+/g, ' ').trim();
  const chars = [...line];
  return chars.length > EXCERPT_CHARS ? `${chars.slice(0, EXCERPT_CHARS).join('')}…` : line;
}

// A status the service answered with, in Chinese: "AI 服务返回 HTTP 500（服务器内部错误），请稍后重试".
export function statusText(status: number, body = ''): string {
  const excerpt = replyExcerpt(body);
  const text = `AI 服务返回 HTTP ${status}（${statusPhrase(status)}），${advice(status)}`;
  return excerpt ? `${text}。服务回复：${excerpt}` : text;
}

// The service refused the key: the page forgets it and offers a new one.
export const isKeyRefusal = (error: unknown) => errorKind(error) === 'keyExpired';

// Why asking the service failed, in Chinese; a text that is not the service client's (the core's own
// Chinese, a session that is gone) is shown as it is.
export function serviceFailureText(error: unknown): string {
  if (isKeyRefusal(error)) return CREDENTIAL_EXPIRED_TEXT;
  const text = errorText(error);
  if (errorKind(error) === 'serviceFailed') {
    if (text === RATE_LIMIT_EN) return RATE_LIMITED_TEXT;
    if (text === UNAVAILABLE_EN) return UNAVAILABLE_TEXT;
    const status = STATUS_TEXT.exec(text);
    if (status) return statusText(Number(status[1]), status[2]);
  }
  for (const [start, said] of TRANSPORT_TEXTS) if (text.startsWith(start)) return said;
  return text;
}

// What "测试连接" says when the test failed: that it failed, and why.
export function connectionFailureText(error: unknown): string {
  const reason = isKeyRefusal(error) ? KEY_REFUSED_REASON : serviceFailureText(error);
  return reason ? `${CONNECTION_FAILED_TEXT}：${reason}` : CONNECTION_FAILED_TEXT;
}
