import { describe, expect, it } from 'vitest';
import {
  escapeHtml,
  formatBitrateKbps,
  formatBytes,
  formatDurationShort,
  formatMs1,
  formatPercent2,
  formatPositive2,
} from '../src/lib/format';

describe('formatters', () => {
  it.each([
    [NaN, '--'],
    [Infinity, '--'],
    [-0.5, '--'],
    [0, '0.0 Kbps'],
    [1023.94, '1023.9 Kbps'],
    [1024, '1.00 Mbps'],
    [2560, '2.50 Mbps'],
  ])('formatBitrateKbps(%s) is %s', (input, text) => expect(formatBitrateKbps(input)).toBe(text));

  it.each([
    [0, '0s'],
    [59.4, '59s'],
    [60, '1m0s'],
    [3599, '59m59s'],
    [3600, '1h0m'],
    [7384, '2h3m'],
  ])('formatDurationShort(%s) is %s', (input, text) => expect(formatDurationShort(input)).toBe(text));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1024 ** 2 - 1, '1024.0 KB'],
    [1024 ** 2, '1.0 MB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
  ])('formatBytes(%s) is %s', (input, text) => expect(formatBytes(input)).toBe(text));

  it.each([
    [formatPercent2, null, '--'],
    [formatPercent2, undefined, '--'],
    [formatPercent2, 0, '0.00%'],
    [formatPercent2, 12.345, '12.35%'],
    [formatMs1, null, '--'],
    [formatMs1, 0, '0.0ms'],
    [formatMs1, 23.46, '23.5ms'],
  ])('%o(%s) is %s', (format, input, text) => expect(format(input)).toBe(text));

  it.each([
    [0, '--'],
    [-1, '--'],
    [NaN, '--'],
    [Infinity, '--'],
    [0.004, '0.00'],
    [12.5, '12.50'],
  ])('formatPositive2(%s) is %s', (input, text) => expect(formatPositive2(input)).toBe(text));

  it('escapeHtml escapes markup and both quotes, so a value cannot leave an attribute', () => {
    expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe(
      '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;',
    );
    expect(escapeHtml(42)).toBe('42');
    expect(escapeHtml('北京 → 上海')).toBe('北京 → 上海');
  });
});
