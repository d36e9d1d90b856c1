// Pieces both live charts draw the same way: the area gradient, the grid, the marker at the newest point,
// and the undoing of the horizontal stretch for texts and dots.
import { h } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { gridValues, type ChartPoint } from '../../lib/chart';

// The charts keep their view box's geometry and fill the card's width, so the drawing is stretched
// sideways; texts and dots are drawn squeezed back by the returned factor so they keep their shape.
export function useUnstretch(viewWidth: number) {
  const ref = useRef<SVGSVGElement>(null);
  const [factor, setFactor] = useState(1);
  useLayoutEffect(() => {
    const svg = ref.current;
    if (!svg || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const width = svg.getBoundingClientRect().width;
      if (width > 0) setFactor(viewWidth / width);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(svg);
    measure();
    return () => observer.disconnect();
  }, [viewWidth]);
  return { ref, factor };
}

// The transform that squeezes a shape anchored at (x, y) by the factor, or none.
export function unstretch(x: number, y: number, factor: number): string | undefined {
  return factor === 1 ? undefined : `translate(${x} ${y}) scale(${factor} 1) translate(${-x} ${-y})`;
}

// Vertical fade of the line colour under a curve.
export function AreaGradient({ id, color }: { id: string; color: string }) {
  return (
    <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
      <stop offset="0%" stop-color={color} stop-opacity="0.20" />
      <stop offset="80%" stop-color={color} stop-opacity="0.03" />
      <stop offset="100%" stop-color={color} stop-opacity="0" />
    </linearGradient>
  );
}

// A dot at the newest point and, while the test runs, a ring that pulses around it.
export function LastPointMarker({ point, color, live, factor }: { point: ChartPoint; color: string; live: boolean; factor: number }) {
  return (
    <g class="chart-marker" transform={unstretch(point.x, point.y, factor)}>
      {live && (
        <circle cx={point.x} cy={point.y} r="4" fill={color} opacity="0.25" class="chart-pulse">
          <animate attributeName="r" values="4;10;4" dur="1.8s" repeatCount="indefinite" />
          <animate attributeName="opacity" values="0.25;0;0.25" dur="1.8s" repeatCount="indefinite" />
        </circle>
      )}
      <circle cx={point.x} cy={point.y} r="3.5" fill={color} />
    </g>
  );
}

let sequence = 0;
// Gradient ids must be unique in the document; one per chart instance.
export function nextChartId(prefix: string): string {
  sequence += 1;
  return `${prefix}-${sequence}`;
}

// Five horizontal grid lines with their labels right-aligned at x 44, and the axis title turned upright
// at x 12 beside the plot.
export function ValueGrid(props: { top: number; left: number; right: number; plotTop: number; plotBottom: number;
  y: (value: number) => number; label: (value: number) => string; title: string; factor: number }) {
  const middle = (props.plotTop + props.plotBottom) / 2;
  return (
    <g class="chart-grid">
      {gridValues(props.top).map((value, i) => {
        const y = props.y(value);
        return (
          <g key={i}>
            <line x1={props.left} x2={props.right} y1={y} y2={y} stroke={i === 0 ? '#E2E8F0' : '#F1F5F9'} stroke-width="1" />
            <text x="44" y={y + 3} transform={unstretch(44, y + 3, props.factor)} text-anchor="end" font-size="10" fill="#CBD5E1">
              {props.label(value)}
            </text>
          </g>
        );
      })}
      <text x="12" y={middle} transform={`${unstretch(12, middle, props.factor) ?? ''} rotate(-90 12 ${middle})`} text-anchor="middle" font-size="10" fill="#CBD5E1">
        {props.title}
      </text>
    </g>
  );
}
