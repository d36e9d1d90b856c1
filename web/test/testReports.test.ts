// The speed and latency reports read back through a DOM parser: structure, formats, colours, and values
// from the run that must stay text.
import { describe, expect, it } from 'vitest';
import { buildSpeedReportHtml, speedReportSummary } from '../src/pages/speed/speedReport';
import {
  averageColor, barColor, buildLatencyReportHtml, latencyReportSummary, lossColor, type LatencyReportSite,
} from '../src/pages/latency/latencyReport';

const TIME = new Date(2026, 11, 17, 9, 5, 7);
const HOSTILE = `<img src=x onerror=alert(1)>"'`;
const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const texts = (doc: Document, selector: string) => [...doc.querySelectorAll(selector)].map((e) => e.textContent!.trim());

describe('colour thresholds', () => {
  it.each([
    [50, '#16A34A', '#10B981'],
    [100, '#16A34A', '#10B981'],
    [100.01, '#F59E0B', '#F59E0B'],
    [200, '#F59E0B', '#F59E0B'],
    [200.5, '#DC2626', '#EF4444'],
  ])('mean round trip %d: table %s, bar %s', (avg, table, bar) => {
    expect(averageColor(avg)).toBe(table);
    expect(barColor(avg)).toBe(bar);
  });
  it.each([[0, '#16A34A'], [0.5, '#F59E0B'], [5, '#F59E0B'], [5.01, '#DC2626']])('loss %d: %s', (loss, colour) =>
    expect(lossColor(loss)).toBe(colour));
});

describe('speed report', () => {
  const points = (n: number, v: number) => Array.from({ length: n }, (_, i) => ({ t: i / 10, v }));

  it('shows both rates, both charts and a row per sample up to the longer list', () => {
    const doc = parse(buildSpeedReportHtml({ downloadMbps: 93.456, uploadMbps: 0, downloadData: points(100, 90),
      uploadData: points(98, 40), scene: 'live', time: TIME }));
    expect(doc.documentElement.lang).toBe('zh-CN');
    expect(doc.querySelector('meta[charset]')!.getAttribute('charset')).toBe('UTF-8');
    expect(texts(doc, '.report-title')).toEqual(['网络速率检测报告']);
    expect(texts(doc, '.report-meta')[0]).toMatch(/^检测时间：2026\/12\/17 09:05:07\s+·\s+场景：直播场景$/);
    expect(texts(doc, '.section-title')).toEqual(['检测结果', '下行速率曲线', '上行速率曲线', '采样数据明细']);
    expect(texts(doc, '.rate-value')).toEqual(['93.46Mbps', '--Mbps']);
    const rows = [...doc.querySelectorAll('tbody tr')].map((row) => texts(row as unknown as Document, 'td'));
    expect(rows).toHaveLength(100);
    expect(rows[0]).toEqual(['0.0 s', '90.00', '40.00']);
    expect(rows.slice(98)).toEqual([['9.8 s', '90.00', '--'], ['9.9 s', '90.00', '--']]);
    expect(doc.querySelectorAll('tbody tr.alt')).toHaveLength(50);
    const charts = doc.querySelectorAll('.chart-box svg');
    expect([...charts].map((svg) => svg.querySelectorAll('circle').length)).toEqual([100, 98]);
    expect(texts(doc, '.report-footer span')).toEqual(['Pathlyra-客户端 · 本报告数据仅供参考', '由 Pathlyra-客户端 自动生成']);
  });

  it('says so when nothing was sampled, and the summary still prints zero', () => {
    const doc = parse(buildSpeedReportHtml({ downloadMbps: 0, uploadMbps: 0, downloadData: [], uploadData: [],
      scene: 'normal', time: TIME }));
    const cell = doc.querySelector('tbody td')!;
    expect([cell.textContent, cell.getAttribute('colspan')]).toEqual(['暂无采样数据', '3']);
    expect(texts(doc, '.chart-box')).toEqual(['暂无数据', '暂无数据']);
    expect(texts(doc, '.report-meta')[0]).toContain('普通场景');
    expect(speedReportSummary(0, 0)).toBe('下行 0.00 Mbps，上行 0.00 Mbps');
    expect(speedReportSummary(93.456, 41.2)).toBe('下行 93.46 Mbps，上行 41.20 Mbps');
  });

  it('places a time on the chart edge when it lies outside the window', () => {
    const doc = parse(buildSpeedReportHtml({ downloadMbps: 1, uploadMbps: 1, downloadData: [{ t: -2, v: 5 }, { t: 12.3, v: 5 }],
      uploadData: [], scene: 'normal', time: TIME }));
    expect([...doc.querySelectorAll('.chart-box circle')].map((c) => c.getAttribute('cx'))).toEqual(['52.0', '664.0']);
  });
});

describe('latency report', () => {
  const site = (name: string, avg: number, loss = 0, url = 'a.example'): LatencyReportSite =>
    ({ name, url, avg_ms: avg, min_ms: avg / 2, max_ms: avg * 2, jitter_ms: 1.5, packet_loss_pct: loss });

  it('fills the summary, the bars and the table with their colours', () => {
    const sites = [site('近', 100), site('中', 100.01, 5), site('远', 250, 6), site('断', 0, 100)];
    const doc = parse(buildLatencyReportHtml({ sites, scene: 'normal', time: TIME }));
    expect(texts(doc, '.report-meta')[0]).toMatch(/场景：普通场景\s+·\s+共 4 个站点$/);
    // Means over the three answering sites.
    expect(texts(doc, '.summary-value')).toEqual(['150.00ms', '1.50ms', '3.67%', '4个']);
    const bars = [...doc.querySelectorAll('.bar-box rect')].map((r) => [r.getAttribute('fill'), r.getAttribute('width')]);
    expect(bars).toEqual([['#10B981', '204.8'], ['#F59E0B', '204.8'], ['#EF4444', '512.0']]);
    expect(texts(doc, '.bar-box text')).toEqual(['近', '100.0 ms', '中', '100.0 ms', '远', '250.0 ms']);
    const rows = [...doc.querySelectorAll('tbody tr')];
    expect(texts(doc, 'thead th')).toEqual(['站点名称', '地址', '平均时延 (ms)', '最小 (ms)', '最大 (ms)', '抖动 (ms)', '丢包率 (%)']);
    expect(rows.map((r) => r.querySelector('.avg')!.getAttribute('style'))).toEqual(
      ['color:#16A34A', 'color:#F59E0B', 'color:#DC2626', 'color:#16A34A']);
    expect(rows.map((r) => [r.querySelector('.loss')!.textContent, r.querySelector('.loss')!.getAttribute('style')])).toEqual(
      [['0.0', 'color:#16A34A'], ['5.0', 'color:#F59E0B'], ['6.0', 'color:#DC2626'], ['100.0', 'color:#DC2626']]);
    expect(texts(rows[3] as unknown as Document, 'td').slice(2, 6)).toEqual(['--', '--', '--', '1.50']);
    expect(latencyReportSummary(sites)).toBe('平均时延 150.0 ms，共 4 个站点');
  });

  it('keeps names and addresses from the run as text, never as markup', () => {
    const doc = parse(buildLatencyReportHtml({ sites: [site(HOSTILE, 20, 0, `${HOSTILE}.example`)], scene: 'live', time: TIME }));
    expect(doc.querySelector('img')).toBeNull();
    expect(doc.querySelectorAll('[onerror]')).toHaveLength(0);
    expect(texts(doc, 'tbody td').slice(0, 2)).toEqual([HOSTILE, `${HOSTILE}.example`]);
    expect(texts(doc, '.bar-box title')[0]).toBe(HOSTILE);
    expect(texts(doc, '.bar-box text')[0]).toBe('<img src=…');
  });

  it('says which sites could not be measured, and cuts a long name to its column with the whole in a tooltip', () => {
    const long = '一个名字很长很长的直播站点';
    const sites = [site(long, 20), { ...site('无效', 0, 100, '-nx.invalid'), error: '主机地址无效：地址为空或以“-”开头' }];
    const doc = parse(buildLatencyReportHtml({ sites, scene: 'normal', time: TIME }));
    expect(texts(doc, '.bar-box text')[0]).toBe('一个名字很…');
    expect(texts(doc, '.bar-box title')).toEqual([long]);
    const rows = [...doc.querySelectorAll('tbody tr')];
    expect(rows[0].querySelector('td.name')!.getAttribute('title')).toBe(long);
    const reason = rows[1].querySelector('td.reason')!;
    expect([reason.textContent, reason.getAttribute('colspan')]).toEqual(['主机地址无效：地址为空或以“-”开头', '5']);
    expect(rows[1].querySelector('.loss')).toBeNull();
    expect(texts(doc, '.summary-value')).toEqual(['20.00ms', '1.50ms', '0.00%', '2个']);
    expect(latencyReportSummary(sites)).toBe('平均时延 20.0 ms，共 2 个站点，其中 1 个无法检测');
  });

  it('shows no data without sites', () => {
    const doc = parse(buildLatencyReportHtml({ sites: [], scene: 'normal', time: TIME }));
    const cell = doc.querySelector('tbody td')!;
    expect([cell.textContent, cell.getAttribute('colspan')]).toEqual(['暂无数据', '7']);
    expect(texts(doc, '.bar-box')).toEqual(['暂无数据']);
    expect(texts(doc, '.summary-value')).toEqual(['--ms', '--ms', '--%', '0个']);
    expect(latencyReportSummary([])).toBe('平均时延 -- ms，共 0 个站点');
  });
});
