// The live charts' geometry: the axis top, the smoothed curve on fixed points, labels, and where points
// and lost pings land in the drawn SVG.
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { niceAxisMax, rateAxisLabel, rttAxisLabel, smoothCurvePath } from '../src/lib/chart';
import { SpeedCurveChart } from '../src/components/charts/SpeedCurveChart';
import { RttChart, rttX } from '../src/components/charts/RttChart';

afterEach(() => render(null, document.body));

describe('niceAxisMax', () => {
  it.each([
    [[95], 10, 200],
    [[75], 10, 100],
    [[150], 10, 200],
    [[350], 10, 500],
    [[351], 10, 1000],
    [[0.5], 10, 10],
    [[], 10, 10],
    [[1000], 10, 2000],
    [[12], 30, 30],
    [[45], 30, 100],
    [[250], 30, 500],
    [[], 30, 30],
    [[3, 940, 20], 10, 2000],
  ])('largest of %j with floor %i gives %i', (values, floor, top) => {
    expect(niceAxisMax(values, floor)).toBe(top);
  });
});

describe('smoothCurvePath', () => {
  it.each([
    [[{ x: 0, y: 0 }], ''],
    [[{ x: 0, y: 0 }, { x: 6, y: 12 }], 'M0.0,0.0 C1.0,2.0 5.0,10.0 6.0,12.0'],
    [
      [{ x: 0, y: 0 }, { x: 10, y: 10 }, { x: 20, y: 0 }],
      'M0.0,0.0 C1.7,1.7 6.7,10.0 10.0,10.0 C13.3,10.0 18.3,1.7 20.0,0.0',
    ],
  ])('%j', (points, path) => {
    expect(smoothCurvePath(points)).toBe(path);
  });
});

describe('axis labels', () => {
  it.each([
    [0, '0'], [2.5, '2.5'], [5, '5.0'], [10, '10'], [250, '250'], [1000, '1G'], [1500, '1.5G'],
  ])('rate %d reads %s', (value, text) => expect(rateAxisLabel(value)).toBe(text));
  it.each([[0, '0'], [7.5, '8'], [500, '500'], [1250, '1.3s']])('round trip %d reads %s', (value, text) =>
    expect(rttAxisLabel(value)).toBe(text));
});

const circles = () => [...document.querySelectorAll('.chart-marker circle')].map((c) => Number(c.getAttribute('cx')));

describe('SpeedCurveChart', () => {
  it('puts late points on the right edge and early ones on the left, with a pulse only while live', () => {
    render(<SpeedCurveChart data={[{ t: -1, v: 5 }, { t: 12.3, v: 95 }]} color="#2563EB" live />, document.body);
    expect(document.querySelector('.chart-line')!.getAttribute('d')).toMatch(/^M52\.0,[\d.]+ C.* 784\.0,/);
    expect(circles()).toEqual([784, 784]);
    expect(document.querySelector('.chart-pulse')).not.toBeNull();
    // The axis top of 95 Mbps is 200: the top grid line is labelled so.
    expect([...document.querySelectorAll('text')].map((t) => t.textContent)).toContain('200');
    render(<SpeedCurveChart data={[{ t: 3, v: 5 }]} color="#2563EB" live={false} />, document.body);
    expect(document.querySelector('.chart-pulse')).toBeNull();
    expect(document.querySelector('.chart-line')).toBeNull();
  });

  it('waits for data without points', () => {
    render(<SpeedCurveChart data={[]} color="#2563EB" live />, document.body);
    expect(document.body.textContent).toContain('等待数据...');
  });
});

describe('RttChart', () => {
  it('lays out the whole run and splits the curve at lost pings', () => {
    render(<RttChart rtts={[10, 12, -1, -1, 11]} requestCount={20} live />, document.body);
    const crosses = [...document.querySelectorAll('.rtt-lost')].map((g) => Number(g.querySelector('line')!.getAttribute('x1')) + 4);
    expect(crosses.map((x) => x.toFixed(3))).toEqual([rttX(2, 20), rttX(3, 20)].map((x) => x.toFixed(3)));
    // Pings 1 and 2 make the only curve; the lone fifth ping is a dot.
    expect(document.querySelectorAll('.chart-line')).toHaveLength(1);
    expect(circles().map((x) => x.toFixed(3))).toEqual([rttX(4, 20), rttX(4, 20)].map((x) => x.toFixed(3)));
    expect(document.querySelector('.rtt-mean text')!.textContent).toBe('均值 11.0');
  });

  it('waits for data without pings and draws no mean when every ping was lost', () => {
    render(<RttChart rtts={[]} requestCount={20} live />, document.body);
    expect(document.body.textContent).toContain('等待数据...');
    render(<RttChart rtts={[-1, -1]} requestCount={2} live />, document.body);
    expect(document.querySelector('.rtt-mean')).toBeNull();
    expect(document.querySelectorAll('.rtt-lost')).toHaveLength(2);
  });

  it('says a site could not be measured, and why, instead of waiting for its pings', () => {
    render(<RttChart rtts={[]} requestCount={20} live={false} unmeasured="主机地址无效：地址为空或以“-”开头" />, document.body);
    expect([...document.querySelectorAll('.rtt-unmeasured text')].map((t) => t.textContent))
      .toEqual(['无法测量', '主机地址无效：地址为空或以“-”开头']);
    expect(document.body.textContent).not.toContain('等待数据...');
  });
});
