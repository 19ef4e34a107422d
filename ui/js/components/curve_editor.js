// Editing a fan curve: points of (temperature °C, duty %), with a drawing of the curve.
import { html } from '../lib/html.js';
import { Button } from './controls.js';
import { t } from '../i18n.js';

const W = 320;
const H = 140;

function sorted(points) {
  return [...points].sort((a, b) => a[0] - b[0]);
}

function CurvePreview({ points, maxTemp }) {
  const x = (temp) => 8 + (Math.min(Math.max(temp, 0), maxTemp) / maxTemp) * (W - 16);
  const y = (duty) => H - 8 - (Math.min(Math.max(duty, 0), 100) / 100) * (H - 16);
  const p = sorted(points);
  const line = p.length
    ? [`M${x(0)},${y(p[0][1])}`, ...p.map(([a, b]) => `L${x(a)},${y(b)}`), `L${x(maxTemp)},${y(p[p.length - 1][1])}`].join(' ')
    : '';
  return html`<svg class="curve-preview" viewBox=${`0 0 ${W} ${H}`} role="img" aria-label=${t('Кривая вентилятора')}>
    <path class="grid" d=${`M8,${y(50)}H${W - 8}M${x(maxTemp / 2)},8V${H - 8}`} />
    <path class="line" d=${line} />
    ${p.map(([a, b]) => html`<circle cx=${x(a)} cy=${y(b)} r="3.5" />`)}
  </svg>`;
}

// points: [[temp, duty]]; onChange gets the new list (in the order shown).
export function CurveEditor({ points, onChange, maxTemp = 110, testid }) {
  const set = (i, k, v) => onChange(points.map((p, j) => (j === i ? (k === 0 ? [v, p[1]] : [p[0], v]) : p)));
  const add = () => {
    const last = sorted(points).at(-1) ?? [30, 30];
    onChange([...points, [Math.min(last[0] + 10, maxTemp), Math.min(last[1] + 10, 100)]]);
  };
  return html`<div class="curve" data-testid=${testid}>
    <${CurvePreview} points=${points} maxTemp=${maxTemp} />
    <div class="curve-points">
      <div class="curve-head"><span>${t('Температура, °C')}</span><span>${t('Обороты, %')}</span></div>
      ${points.map((p, i) => html`<div class="curve-row" key=${i}>
        <input class="num" type="number" min="0" max=${maxTemp} step="1" value=${p[0]} aria-label=${t('Температура')}
          onInput=${(e) => set(i, 0, Number(e.currentTarget.value))} />
        <input class="num" type="number" min="0" max="100" step="1" value=${p[1]} aria-label=${t('Обороты')}
          onInput=${(e) => set(i, 1, Number(e.currentTarget.value))} />
        <${Button} kind="subtle icon small" icon="close" title=${t('Убрать точку')} onClick=${() => onChange(points.filter((_, j) => j !== i))} />
      </div>`)}
      <${Button} kind="subtle" icon="plus" onClick=${add} testid=${testid ? `${testid}-add` : undefined}>${t('Точка')}<//>
    </div>
  </div>`;
}
