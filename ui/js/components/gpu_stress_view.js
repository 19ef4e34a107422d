// The GPU stress test: the adapter, how long and how hard, start and stop, live figures and a
// chart of compute throughput, video-memory throughput and errors, and how the run ended.
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Button, InfoBar, NumberField, Segmented, Select, wholeIn } from './controls.js';
import { TimeChart } from './chart.js';
import { num } from '../lib/format.js';
import { gpuStress, startGpuStress, stopGpuStress } from '../state/gpu_tests.js';
import { t } from '../i18n.js';

const MODES = [
  { value: 'both', label: 'Вычисления и память' },
  { value: 'compute', label: 'Вычисления' },
  { value: 'vram', label: 'Видеопамять' },
];
const ENDS = {
  time: { severity: 'success', title: 'Время теста вышло' },
  stop: { severity: 'info', title: 'Тест остановлен' },
  lost: { severity: 'error', title: 'Видеокарта пропала: драйвер сбросил устройство' },
  error: { severity: 'error', title: 'Тест не запустился' },
  crash: { severity: 'error', title: 'Тестер видеокарты аварийно завершился' },
};

function Stat({ label, value, testid }) {
  return html`<div class="stat card" data-testid=${testid}><div class="tag">${label}</div><div class="stat-value small">${value}</div></div>`;
}

// The adapter a test starts on: a discrete card before an integrated one, the larger memory first.
function preferredAdapter(adapters) {
  const rank = (a) => (a.kind === 'discrete' ? 2 : a.kind === 'other' ? 1 : 0);
  return [...adapters].sort((a, b) => rank(b) - rank(a) || (b.vramGb ?? 0) - (a.vramGb ?? 0))[0];
}

// A test of no length would end at once with nothing measured: the shortest run is a minute.
const LEAST_MINUTES = 1;

function Settings({ adapters, running }) {
  const [adapter, setAdapter] = useState('');
  const [minutes, setMinutes] = useState(5);
  const [mode, setMode] = useState('both');
  const [load, setLoad] = useState(100);
  const [vram, setVram] = useState(50);
  useEffect(() => { if (adapter === '' && adapters.length) setAdapter(String(preferredAdapter(adapters).index)); }, [adapters]);
  const start = () => {
    const length = wholeIn(minutes, LEAST_MINUTES, 1e6);
    setMinutes(String(length));  // the length that runs is the one shown
    startGpuStress({ adapter: adapter === '' ? null : Number(adapter), minutes: length, mode, load: wholeIn(load, 1, 100), vram: wholeIn(vram, 0, 100) });
  };
  return html`<div class="card stress-settings">
    <div class="stress-switches">
      ${adapters.length ? html`<${Select} value=${adapter} label=${t('Видеокарта')} testid="gpu-adapter" onChange=${setAdapter} disabled=${running}
          options=${adapters.map((a) => ({ value: String(a.index), label: `${a.name} (${num(a.vramGb, 1)} ${t('ГБ')})` }))} />` : null}
      <${Segmented} value=${mode} options=${MODES.map((m) => ({ value: m.value, label: t(m.label) }))} onChange=${setMode} testid="gpu-mode"
        disabled=${running} />
      <${NumberField} label=${t('Минут')} value=${minutes} onChange=${setMinutes} disabled=${running} testid="gpu-minutes" min=${LEAST_MINUTES} />
      <${NumberField} label=${t('Нагрузка, %')} value=${load} onChange=${setLoad} disabled=${running} testid="gpu-load" min=${1} max=${100} />
      <${NumberField} label=${t('Видеопамять, %')} value=${vram} onChange=${setVram} disabled=${running} testid="gpu-vram" max=${100} />
    </div>
    <div class="stress-actions">
      ${running
        ? html`<${Button} kind="danger" icon="close" onClick=${stopGpuStress} testid="gpu-stop">${t('Остановить')}<//>`
        : html`<${Button} kind="accent" icon="play" onClick=${start} testid="gpu-start">${t('Запустить')}<//>`}
    </div>
  </div>`;
}

function Chart({ ticks }) {
  const times = useMemo(() => {
    const now = Date.now() / 1000;
    const last = ticks.at(-1)?.sec ?? 0;
    return ticks.map((x) => now - (last - x.sec));
  }, [ticks]);
  const series = useMemo(() => [
    { label: 'TFLOPS', values: ticks.map((x) => x.tflops), unit: '' },
    { label: t('ГБ/с'), values: ticks.map((x) => x.gbps), unit: '' },
    { label: t('Ошибки'), values: ticks.map((x) => (x.errors ?? 0) + (x.vramErrors ?? 0)), unit: '' },
  ], [ticks]);
  return html`<div class="card chart-card"><${TimeChart} times=${times} series=${series} span=${600} height=${180} testid="gpu-chart" /></div>`;
}

function End({ end }) {
  const known = ENDS[end.reason] ?? { severity: 'warning', title: t('Тест закончился') };
  return html`<${InfoBar} severity=${known.severity} title=${t(known.title)} testid="gpu-end">
    ${end.reason === 'crash' && end.msg ? html`<span data-testid="gpu-crash-code">${end.msg}</span>` : end.msg}<//>`;
}

export function GpuStressView() {
  const state = useStore(gpuStress);
  const [adapters, setAdapters] = useState({ list: [], error: null });
  useEffect(() => {
    invoke('gpu_list').then(
      (list) => setAdapters({ list: Array.isArray(list) ? list : [], error: null }),
      (error) => setAdapters({ list: [], error }),
    );
  }, []);
  const last = state.ticks.at(-1);
  const running = state.running || state.starting;
  return html`<div data-testid="gpu-stress-view">
    ${adapters.error ? html`<${InfoBar} severity="error" title=${t('Список видеокарт не получен')} testid="gpu-list-error">${adapters.error}<//>` : null}
    <${Settings} adapters=${adapters.list} running=${running} />
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Тест видеокарты не запустился')} testid="gpu-error">${state.error}<//>` : null}
    ${state.end ? html`<${End} end=${state.end} />` : null}
    ${state.info ? html`<div class="tag" data-testid="gpu-info">${[
        state.info.gpu, state.info.backend, `${t('драйвер')} ${state.info.driver}`,
        `${t('проверяется')} ${num(state.info.vramTestGb, 1)} ${t('из')} ${num(state.info.vramTotalGb, 1)} ${t('ГБ')}`,
      ].join(' · ')}</div>` : null}
    <div class="stats stress-stats">
      <${Stat} label=${t('Время')} value=${last ? `${num(last.sec)} ${t('с')}` : '—'} testid="gpu-seconds" />
      <${Stat} label="TFLOPS" value=${last ? num(last.tflops, 2) : '—'} testid="gpu-tflops" />
      <${Stat} label=${t('Видеопамять, ГБ/с')} value=${last ? num(last.gbps, 1) : '—'} testid="gpu-gbps" />
      <${Stat} label=${t('Ошибки вычислений')} value=${last ? num(last.errors) : '—'} testid="gpu-errors" />
      <${Stat} label=${t('Ошибки памяти')} value=${last ? num(last.vramErrors) : '—'} testid="gpu-vram-errors" />
      <${Stat} label=${t('Проходов')} value=${last ? num(last.loops) : '—'} testid="gpu-loops" />
    </div>
    <${Chart} ticks=${state.ticks} />
  </div>`;
}
