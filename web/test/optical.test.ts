import { describe, expect, it } from 'vitest';
import { CommandError } from '../src/bridge';
import {
  SECTIONS,
  displayValue,
  isIpv4,
  queryErrorText,
  queryTarget,
  reportSummary,
  rowValue,
  statusTone,
  valueWithUnit,
} from '../src/pages/optical/opticalModel';
import { buildOpticalReportHtml } from '../src/pages/optical/opticalReport';

describe('values and placeholders', () => {
  it.each([
    [undefined, '-', '--'],
    [null, '-', '--'],
    ['', '-', '--'],
    ['   ', '-', '--'],
    ['NULL', '-', '--'],
    ['nUlL', '-', '--'],
    [' 良好 ', '良好', '良好'],
    [0, '0', '0'],
    [-18.5, '-18.5', '-18.5'],
  ])('%j shows %j on the page and %j in the report', (value, page, report) => {
    expect(displayValue(value)).toBe(page);
    expect(displayValue(value, '--')).toBe(report);
  });

  it('adds the unit only to a value', () => {
    expect(valueWithUnit('100', 'Mbps')).toBe('100 Mbps');
    expect(valueWithUnit('null', 'Mbps')).toBe('-');
    expect(valueWithUnit(undefined, 'dB', '--')).toBe('--');
    expect(rowValue({ uprate: 50 }, ['上行速率', 'uprate', 'Mbps'])).toBe('50 Mbps');
  });

  it.each([
    ['良好', 'good'], ['正常', 'good'], ['达标', 'good'], ['是', 'good'],
    ['异常', 'bad'], ['不达标', 'bad'], ['否', 'bad'],
    ['预警', 'warn'], ['偏高', 'warn'], ['偏低', 'warn'],
    ['12', 'neutral'], ['-', 'neutral'], ['良好 ', 'neutral'],
  ])('%s is %s', (word, tone) => expect(statusTone(word)).toBe(tone));

  it('lists the sections in order with their row counts', () => {
    expect(SECTIONS.map((s) => [s.title, s.rows.length])).toEqual([
      ['账号与套餐', 8], ['终端设备', 8], ['光口参数', 7], ['网络拓扑', 7], ['带宽利用率', 6], ['流量与在线', 8], ['故障记录', 2],
    ]);
  });
});

describe('the address a query sends', () => {
  it.each([
    ['203.0.113.7', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['01.2.3.4', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['2001:db8::1', false],
    ['<html>login</html>', false],
    ['N/A', false],
    ['', false],
  ])('%s is IPv4: %s', (text, ok) => expect(isIpv4(text)).toBe(ok));

  it.each([
    ['detected: its address, no port', { ip: '203.0.113.7', port: '5000' }, 'x', '80', false, { ip: '203.0.113.7', port: '' }],
    ['failed: typed, trimmed', undefined, '  198.51.100.2 ', ' 8080 ', true, { ip: '198.51.100.2', port: '8080' }],
    ['failed: nothing typed', undefined, '  ', '', true, { ip: '', port: '' }],
    ['still detecting: typed address, no port', undefined, '198.51.100.2', '80', false, { ip: '198.51.100.2', port: '' }],
  ])('%s', (_, detected, ip, port, failed, target) => expect(queryTarget(detected, ip, port, failed)).toEqual(target));

  it.each([
    [new Error('boom'), '光口诊断请求失败，请稍后重试。'],
    [new CommandError('未登录或登录已过期，请重新登录', 'loginExpired'), '未登录或登录已过期，请重新登录'],
    [new CommandError('get_optical_quality_result: missing key publicIp', 'badArguments'), '光口诊断请求失败，请稍后重试。'],
    ['未能查询到此IP的光口质态信息', '未能查询到此IP的光口质态信息'],
    ['光口质态接口请求失败：TLS 证书校验失败，无法建立安全连接，请确认服务器地址和证书设置',
      '光口质态接口请求失败：TLS 证书校验失败，无法建立安全连接，请确认服务器地址和证书设置'],
    ['Failed to fetch', '光口诊断请求失败，请稍后重试。'],
    ['HTTP 502: <html>bad gateway</html>', '光口诊断请求失败，请稍后重试。'],
    ['', '光口诊断请求失败，请稍后重试。'],
    [undefined, '光口诊断请求失败，请稍后重试。'],
  ])('failure %j reads %s', (failure, text) => expect(queryErrorText(failure)).toBe(text));

  it('sums a query up for the history', () => {
    expect(reportSummary('203.0.113.7', { downrate: '1000', uprate: 'NULL', attenuationStatus: '正常' })).toBe(
      '公网 203.0.113.7 · 下行 1000 Mbps · 上行 - Mbps · 光衰评估 正常',
    );
  });
});

describe('report document', () => {
  const hostile = '<img src=x onerror=alert(1)>"\'';
  const record = {
    downrate: '1000', uprate: 100, dnattn: '18.2', upattn: null, terminalStatus: '正常', accessResources: '异常',
    attenuationStatus: '预警', serviceCompatibility: 12, accNbr: hostile, upFlowRate: '3.5', recordTime: '',
  };
  const html = buildOpticalReportHtml({ address: '203.0.113.7', port: '8080', record, now: new Date(2026, 11, 17, 9, 5, 7) });
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const text = (selector: string) => [...doc.querySelectorAll(selector)].map((e) => e.textContent?.trim());

  it('carries the header, title and the address with its port', () => {
    expect(doc.documentElement.lang).toBe('zh-CN');
    expect(doc.querySelector('.brand')?.textContent).toBe('Pathlyra-客户端');
    expect(doc.querySelector('.report-meta')?.textContent).toBe('检测时间：2026/12/17 09:05:07 \u00a0·\u00a0 公网地址：203.0.113.7');
    expect(text('h2')).toEqual(['接入信息', '关键指标', '质量评估', '详细信息']);
    expect(text('.access-item code')).toEqual(['203.0.113.7', '8080']);
    expect(doc.querySelector('footer')?.textContent).toContain('由 Pathlyra-客户端 自动生成');
  });

  it('shows the key values, the graded tiles and the detail rows with "--" for missing ones', () => {
    expect(text('.key-value')).toEqual(['1000', '100', '18.2', '--']);
    const tiles = [...doc.querySelectorAll('.tile')].map((t) => [t.querySelector('.tile-label')?.textContent,
      t.querySelector('.badge')?.textContent, /color:(#\w+)/.exec(t.querySelector('.badge')!.getAttribute('style')!)?.[1]]);
    expect(tiles).toEqual([
      ['终端状态', '正常', '#16A34A'],
      ['接入资源', '异常', '#DC2626'],
      ['光衰状态', '预警', '#EA580C'],
      ['业务兼容性', '12', '#64748B'],
    ]);
    const rows = Object.fromEntries([...doc.querySelectorAll('tr')].map((r) => [r.querySelector('th')?.textContent, r.querySelector('td')?.textContent]));
    expect(Object.keys(rows)).toHaveLength(13);
    expect(rows['上行实时速率']).toBe('3.5 Mbps');
    expect(rows['上行光衰']).toBe('--');
    expect(rows['记录时间']).toBe('--');
    expect(rows['宽带账号']).toBe(hostile);
  });

  it('keeps values from the service as text', () => {
    expect(doc.querySelector('img')).toBeNull();
    expect(html).not.toContain('<img src=x');
  });

  it('leaves out the port box without a port', () => {
    const plain = new DOMParser().parseFromString(
      buildOpticalReportHtml({ address: '203.0.113.7', record: {}, now: new Date() }), 'text/html');
    expect(plain.querySelectorAll('.access-item')).toHaveLength(1);
  });
});
