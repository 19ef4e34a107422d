// A time chart of a few series (uPlot), sized to its box and coloured by the theme.
import { html, useEffect, useRef } from '../lib/html.js';
import uPlot from '../../vendor/uplot.js';
import { t } from '../i18n.js';
import { num, withUnit } from '../lib/format.js';

const COLORS = ['#60cdff', '#ff99a4', '#6ccb5f', '#fce100', '#c7a0ff'];

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

// times: seconds; series: [{label, values, unit}]; values may hold null (a gap). The time axis
// always spans the last `span` seconds, so the chart scrolls rather than stretches.
export function TimeChart({ times, series, span = 300, height = 200, testid }) {
  const box = useRef(null);
  const plot = useRef(null);
  const labels = series.map((s) => s.label).join('|');

  useEffect(() => {
    const axis = { stroke: cssVar('--text-2'), grid: { stroke: cssVar('--divider'), width: 1 }, ticks: { show: false } };
    const opts = {
      width: box.current.clientWidth || 600,
      height,
      legend: { show: true },
      cursor: { drag: { x: false, y: false } },
      scales: { x: { time: true, range: (u, min, max) => [max - span, max] } },
      axes: [axis, { ...axis, size: 48 }],
      series: [{ label: t('Время') }, ...series.map((s, i) => ({ label: s.label, stroke: COLORS[i % COLORS.length], width: 2, spanGaps: false,
        value: (u, v) => (v == null ? '—' : s.unit ? withUnit(v, s.unit, 1) : num(v, 1)) }))],
    };
    plot.current = new uPlot(opts, [times, ...series.map((s) => s.values)], box.current);
    const resize = () => plot.current?.setSize({ width: box.current.clientWidth, height });
    window.addEventListener('resize', resize);
    return () => {
      window.removeEventListener('resize', resize);
      plot.current?.destroy();
      plot.current = null;
    };
  }, [labels, height]);

  useEffect(() => {
    plot.current?.setData([times, ...series.map((s) => s.values)]);
  }, [times, series]);

  return html`<div class="chart" ref=${box} data-testid=${testid} />`;
}
