// A time chart of a few series (uPlot), sized to its box and coloured by the theme.
import { html, useEffect, useRef } from '../lib/html.js';
import uPlot from '../../vendor/uplot.js';
import { t } from '../i18n.js';
import { clockLabel, num, withUnit } from '../lib/format.js';

const COLORS = ['#60cdff', '#ff99a4', '#6ccb5f', '#fce100', '#c7a0ff'];

function cssVar(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

// Room for one time label ("23:15:30") and its gap, so labels never overlap.
const TIME_LABEL_SPACE = 84;

// The time axis's labels: hours and minutes, with seconds where the ticks are closer than a
// minute, and the date where they are a day or more apart. What was drawn, with where, is kept
// on the chart's box (`data-time-labels`) for the accessibility tree and the page tests.
function timeLabels(u, splits, axis, space, step) {
  const form = step >= 86400 ? 'date' : step < 60 ? 'seconds' : 'minutes';
  const labels = splits.map((s) => clockLabel(s, form));
  u.drawnTimeLabels = labels.map((text, i) => ({ text, x: Math.round(u.valToPos(splits[i], 'x')) }));
  return labels;
}

// Away from the cursor, the legend reads the latest moment rather than dashes.
function latestInLegend(u) {
  if (u.cursor.idx == null && u.data[0].length) u.setLegend({ idx: u.data[0].length - 1 });
}

// times: seconds; series: [{label, values, unit}]; values may hold null (a gap). The time axis
// always spans the last `span` seconds, so the chart scrolls rather than stretches. With no
// moment yet the chart shows `empty` instead of an axis.
export function TimeChart({ times, series, span = 300, height = 200, testid, empty }) {
  if (!times.length)
    return html`<div class="empty chart-empty" style=${{ minHeight: `${height}px` }} data-testid=${testid}
      data-empty="true">${empty ?? t('Данных пока нет: график начнётся с первым замером.')}</div>`;
  return html`<${Plot} times=${times} series=${series} span=${span} height=${height} testid=${testid} />`;
}

function Plot({ times, series, span, height, testid }) {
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
      hooks: {
        draw: [(u) => { u.root.parentElement.dataset.timeLabels = JSON.stringify(u.drawnTimeLabels ?? []); }, latestInLegend],
        setCursor: [latestInLegend],
      },
      scales: { x: { time: true, range: (u, min, max) => [max - span, max] } },
      axes: [{ ...axis, space: TIME_LABEL_SPACE, values: timeLabels }, { ...axis, size: 48 }],
      series: [{ label: t('Время'), value: (u, v) => (v == null ? '—' : clockLabel(v, 'seconds')) }, ...series.map((s, i) => ({ label: s.label, stroke: COLORS[i % COLORS.length], width: 2, spanGaps: false,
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
