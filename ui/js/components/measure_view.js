// The system measurement: one snapshot of load and start-up burden, kept with the earlier ones.
import { html, useEffect } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, Empty, InfoBar, ProgressBar } from './controls.js';
import { GIB, dateTime, num, sizeText } from '../lib/format.js';
import { loadMeasures, measureSystem, measures } from '../state/perf.js';
import { t } from '../i18n.js';

// [key, label, unit, digits]; cpuIdle holds the busy share, shown as the processor load. The
// memory comes in GiB and is written as every size of the page is, with its unit.
export const FIGURES = [
  ['cpuIdle', 'Загрузка процессора', '%', 1],
  ['ramUsedGb', 'Занято памяти', '', 1],
  ['ramTotalGb', 'Всего памяти', '', 1],
  ['processes', 'Процессов', '', 0],
  ['services', 'Служб запущено', '', 0],
  ['startup', 'В автозагрузке', '', 0],
  ['bootMs', 'Последняя загрузка', 'с', 1],
];

export function figure(result, key, digits) {
  const v = result?.[key];
  if (typeof v !== 'number') return '—';
  if (key === 'ramUsedGb' || key === 'ramTotalGb') return sizeText(v * GIB);
  return key === 'bootMs' ? num(v / 1000, digits) : num(v, digits);
}

export function MeasureView() {
  const state = useStore(measures);
  useEffect(() => { loadMeasures(); }, []);
  const [latest, ...earlier] = state.list;
  return html`<div data-testid="measure-view">
    <div class="card perf-run">
      <div class="perf-run-text">
        <div class="sub-title">${t('Замер системы')}</div>
        <div class="section-note">${t('Память, процессы, службы, автозагрузка и средняя загрузка процессора за пять секунд.')}</div>
      </div>
      <${Button} kind="accent" icon="play" disabled=${state.running} onClick=${measureSystem} testid="measure-start">${t('Замерить')}<//>
    </div>
    ${state.running ? html`<div class="card perf-progress" data-testid="measure-progress"><div>${t('Идёт замер…')}</div><${ProgressBar} /></div>` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Замер не удался')} testid="measure-error">${state.error}<//>` : null}
    ${latest ? html`<h2 class="section-title">${t('Последний замер')} · ${dateTime(latest.at)}</h2>
      <div class="stats perf-figures" data-testid="measure-result">
        ${FIGURES.map(([key, label, unit, digits]) => html`<div class="stat card" key=${key} data-testid=${`measure-${key}`}>
          <div class="tag">${t(label)}</div>
          <div class="stat-value small">${figure(latest.result, key, digits)}${unit && typeof latest.result[key] === 'number' ? html` <span class="unit">${t(unit)}</span>` : null}</div>
        </div>`)}
      </div>` : !state.running ? html`<${Empty} title=${t('Замеров пока нет')}>${t('Замерьте систему, чтобы сравнивать её состояние со временем.')}<//>` : null}
    ${earlier.length ? html`<h2 class="section-title">${t('Предыдущие замеры')}</h2>
      <div class="card perf-table-card"><table class="perf-table" data-testid="measure-history">
        <thead><tr><th>${t('Когда')}</th>${FIGURES.map(([key, label]) => html`<th key=${key}>${t(label)}</th>`)}</tr></thead>
        <tbody>${earlier.map((item, i) => html`<tr key=${i}><td>${dateTime(item.at)}</td>
          ${FIGURES.map(([key, , , digits]) => html`<td key=${key}>${figure(item.result, key, digits)}</td>`)}</tr>`)}</tbody>
      </table></div>` : null}
  </div>`;
}
