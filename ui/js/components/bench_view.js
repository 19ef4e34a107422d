// The system benchmark: one run with its stage, the six figures, and earlier runs beside them.
import { html, useEffect } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, Empty, InfoBar, ProgressBar } from './controls.js';
import { dateTime, num } from '../lib/format.js';
import { loadBenchHistory, perf, runBenchmark } from '../state/perf.js';
import { t } from '../i18n.js';

const STAGES = {
  cpu1: 'Процессор, один поток',
  cpuN: 'Процессор, все потоки',
  ram: 'Память',
  disk: 'Диск',
  gpu: 'Завершение',
};

// [key, label, unit, digits] of the six figures, in the result's order.
const FIGURES = [
  ['cpuSingle', 'Один поток', 'млн циклов/с', 1],
  ['cpuMulti', 'Все потоки', 'млн циклов/с', 1],
  ['threads', 'Потоков', '', 0],
  ['ramGbs', 'Память', 'ГБ/с', 2],
  ['diskWrite', 'Запись на диск', 'МБ/с', 0],
  ['diskRead', 'Чтение с диска', 'МБ/с', 0],
];

function Figures({ result }) {
  return html`<div class="stats perf-figures" data-testid="bench-result">
    ${FIGURES.map(([key, label, unit, digits]) => html`<div class="stat card" key=${key} data-testid=${`bench-${key}`}>
      <div class="tag">${t(label)}</div>
      <div class="stat-value small">${num(result[key], digits)}${unit ? html` <span class="unit">${t(unit)}</span>` : null}</div>
    </div>`)}
  </div>`;
}

function History({ items }) {
  if (!items.length) return null;
  return html`<h2 class="section-title">${t('Предыдущие результаты')}</h2>
    <div class="card perf-table-card"><table class="perf-table" data-testid="bench-history">
      <thead><tr><th>${t('Когда')}</th>${FIGURES.map(([key, label]) => html`<th key=${key}>${t(label)}</th>`)}</tr></thead>
      <tbody>${items.map((item, i) => html`<tr key=${i}>
        <td>${dateTime(item.at)}</td>
        ${FIGURES.map(([key, , , digits]) => html`<td key=${key}>${num(item.result[key], digits)}</td>`)}
      </tr>`)}</tbody>
    </table></div>`;
}

export function BenchView() {
  const bench = useStore(perf, (s) => s.bench);
  const history = useStore(perf, (s) => s.benchHistory);
  useEffect(() => { loadBenchHistory(); }, []);
  const earlier = bench.result ? history.slice(1) : history;
  return html`<div data-testid="bench-view">
    <div class="card perf-run">
      <div class="perf-run-text">
        <div class="sub-title">${t('Тест системы')}</div>
        <div class="section-note">${t('Процессор, память и диск с папкой данных программы. Занимает около 20 секунд и 1 ГБ места на время теста.')}</div>
      </div>
      <${Button} kind="accent" icon="play" disabled=${bench.running} onClick=${runBenchmark} testid="bench-start">${t('Запустить')}<//>
    </div>
    ${bench.running ? html`<div class="card perf-progress" data-testid="bench-progress">
        <div>${bench.stage ? t(STAGES[bench.stage] ?? bench.stage) : t('Подготовка')}</div>
        <${ProgressBar} value=${bench.pct / 100} />
      </div>` : null}
    ${bench.error ? html`<${InfoBar} severity="error" title=${t('Тест не удался')} testid="bench-error">${bench.error}<//>` : null}
    ${bench.result ? html`<h2 class="section-title">${t('Результат')}</h2><${Figures} result=${bench.result} />` : null}
    ${!bench.result && !bench.running && !earlier.length && !bench.error
      ? html`<${Empty} title=${t('Результатов пока нет')}>${t('Запустите тест, чтобы измерить компьютер.')}<//>` : null}
    <${History} items=${earlier} />
  </div>`;
}
