// What staff read when the AI service failed: the core's English texts of the service client, told apart by
// their kind, in Chinese with the status number and a short excerpt; other texts as they are.
import { describe, expect, it } from 'vitest';
import {
  CREDENTIAL_EXPIRED_TEXT, EXCERPT_CHARS, connectionFailureText, replyExcerpt, serviceFailureText,
} from '../src/pages/ai/aiFailure';

const refusal = (text: string, kind: string) => Object.assign(new Error(text), { kind });
const failed = (text: string) => refusal(text, 'serviceFailed');

describe('serviceFailureText', () => {
  it.each([
    ['a refused key', refusal('TOKEN_EXPIRED: {"error": "token expired"}', 'keyExpired'), CREDENTIAL_EXPIRED_TEXT],
    ['a streamed 500 with a JSON body', failed('API stream request failed (500 Internal Server Error): {"error":{"message":"boom","code":500}}'),
      'AI 服务返回 HTTP 500（服务器内部错误），请稍后重试。服务回复：boom'],
    ['a plain 404 with a text body', failed('API request failed (404 Not Found): no such route'),
      'AI 服务返回 HTTP 404（地址不存在），请检查 API 地址。服务回复：no such route'],
    ['a 503 without a body', failed('API stream request failed (503 Service Unavailable): '),
      'AI 服务返回 HTTP 503（服务暂不可用），请稍后重试'],
    ['a status without a standard phrase', failed('API stream request failed (599 <unknown status code>): x'),
      'AI 服务返回 HTTP 599（服务器错误），请稍后重试。服务回复：x'],
    ['a 400 with a message member', failed('API request failed (400 Bad Request): {"message":"bad model"}'),
      'AI 服务返回 HTTP 400（请求无效），请检查 AI 设置。服务回复：bad model'],
    ['a 403', failed('API request failed (403 Forbidden): {"error":"nope"}'),
      'AI 服务返回 HTTP 403（禁止访问），请检查 API Key。服务回复：nope'],
    ['the plain rate limit', failed('API rate limit exceeded. Please try again later.'),
      'AI 服务返回 HTTP 429（请求过于频繁），请稍后重试'],
    ['the plain 5xx', failed('AI service is temporarily unavailable. Please try again later.'),
      'AI 服务暂时不可用（服务器错误），请稍后重试'],
    ['no connection', 'error sending request for url (http://127.0.0.1:9/v1/chat/completions)',
      '无法连接到 AI 服务（地址不可达、连接被拒绝或超时），请检查 API 地址和网络'],
    ['a broken reply', 'request or response body error', 'AI 服务的回复中途中断，请稍后重试'],
    ['an unreadable reply', 'error decoding response body', 'AI 服务的回复无法识别，请检查 API 地址是否指向兼容的服务'],
    ['an unusable address', 'builder error for url (x)', 'API 地址无效，请检查 API 地址'],
    ['the core\'s own Chinese', 'AI 未配置，请先到设置里填写 API 地址和 API Key。', 'AI 未配置，请先到设置里填写 API 地址和 API Key。'],
    ['a text that only looks like a status', 'API request failed (500 Internal Server Error): x',
      'API request failed (500 Internal Server Error): x'],
  ])('%s', (_, error, text) => {
    expect(serviceFailureText(error)).toBe(text);
  });

  it('cuts what the service said short and on one line', () => {
    const long = `${'错'.repeat(EXCERPT_CHARS)}多余的部分`;
    expect(replyExcerpt(long)).toBe(`${'错'.repeat(EXCERPT_CHARS)}…`);
    expect(replyExcerpt('a\n\n  b\tc ')).toBe('a b c');
    expect(replyExcerpt('{"error":{"message":null}}')).toBe('{"error":{"message":null}}');
    // The core quotes a long body cut short, which no longer parses: its message is still found.
    expect(replyExcerpt('{"error":{"message":"model \\"q\\" crashed xxxx…')).toBe('model "q" crashed xxxx…');
    expect(replyExcerpt('{"error":"upstream down","code":502}')).toBe('upstream down');
    const text = serviceFailureText(failed(`API stream request failed (502 Bad Gateway): <html>${'x'.repeat(5000)}</html>`));
    expect(text.startsWith('AI 服务返回 HTTP 502（网关错误），请稍后重试。服务回复：<html>')).toBe(true);
    expect([...text].length).toBeLessThan(100);
  });
});

describe('connectionFailureText', () => {
  it.each([
    ['a refused key', refusal('TOKEN_EXPIRED: 401', 'keyExpired'), '连接失败：AI 服务拒绝了当前的 Token，请刷新 Token 后重试'],
    ['a status', failed('API request failed (404 Not Found): '), '连接失败：AI 服务返回 HTTP 404（地址不存在），请检查 API 地址'],
    ['no connection', 'error sending request for url (http://127.0.0.1:9/v1/chat/completions)',
      '连接失败：无法连接到 AI 服务（地址不可达、连接被拒绝或超时），请检查 API 地址和网络'],
    ['an empty text', '', '连接失败'],
  ])('%s', (_, error, text) => {
    expect(connectionFailureText(error)).toBe(text);
  });
});
