// The system stress test: what to load and for how long, start and stop, live charts of the
// load, memory, drive throughput and errors, the temperatures, and how the test ended.
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { useTemperatures } from '../state/temperatures.js';
import { invoke } from '../api.js';
import { Button, InfoBar, NumberField, Select, Toggle, wholeIn } from './controls.js';
import { TimeChart } from './chart.js';
import { GB, bytesOf, num, sizePair, sizeText, withUnit } from '../lib/format.js';
import { startStress, stopStress, stress } from '../state/perf.js';
import { t } from '../i18n.js';

const REASONS = { stopped: 'Тест остановлен', time: 'Время теста вышло' };

function Stat({ label, value, testid }) {
  return html`<div class="stat card" data-testid=${testid}><div class="tag">${label}</div><div class="stat-value small">${value}</div></div>`;
}

// The processor's and graphics card's temperatures every 2 s while the view is open, read as
// the hardware page reads them.
function useTemperatureHistory() {
  const now = useTemperatures();
  const [history, setHistory] = useState({ times: [], cpu: [], gpu: [] });
  useEffect(() => {
    if (!now.system) return;
    setHistory((h) => ({
      times: [...h.times.slice(-299), Date.now() / 1000],
      cpu: [...h.cpu.slice(-299), now.cpu],
      gpu: [...h.gpu.slice(-299), now.gpu],
    }));
  }, [now.system]);
  return [now, history];
}

function Settings({ running, drives }) {
  const [cpu, setCpu] = useState(true);
  const [ram, setRam] = useState(true);
  const [disk, setDisk] = useState(false);
  const [minutes, setMinutes] = useState(10);
  const [drive, setDrive] = useState('');
  useEffect(() => { if (!drive && drives.length) setDrive(drives[0].letter); }, [drives]);
  const start = () => startStress({ cpu, ram, disk, minutes: wholeIn(minutes, 1, 1e6), drive: disk ? drive : '' });
  return html`<div class="card stress-settings">
    <div class="stress-switches">
      <div class="stress-switch"><span>${t('Процессор')}</span><${Toggle} checked=${cpu} onChange=${setCpu} disabled=${running} label=${t('Процессор')} testid="stress-cpu" /></div>
      <div class="stress-switch"><span>${t('Память')}</span><${Toggle} checked=${ram} onChange=${setRam} disabled=${running} label=${t('Память')} testid="stress-ram" /></div>
      <div class="stress-switch"><span>${t('Диск')}</span><${Toggle} checked=${disk} onChange=${setDisk} disabled=${running || !drives.length} label=${t('Диск')} testid="stress-disk" /></div>
      ${disk && drives.length ? html`<${Select} value=${drive} label=${t('Диск')} testid="stress-drive" onChange=${setDrive} disabled=${running}
          options=${drives.map((d) => ({ value: d.letter, label: `${d.letter} (${t('свободно')} ${sizeText(bytesOf(d.freeGb, GB))})` }))} />` : null}
      <${NumberField} label=${t('Минут')} value=${minutes} onChange=${setMinutes} disabled=${running} testid="stress-minutes" min=${1} />
    </div>
    <div class="stress-actions">
      ${running
        ? html`<${Button} kind="danger" icon="close" onClick=${stopStress} testid="stress-stop">${t('Остановить')}<//>`
        : html`<${Button} kind="accent" icon="play" onClick=${start} testid="stress-start">${t('Запустить')}<//>`}
    </div>
  </div>`;
}

function Charts({ ticks, temps }) {
  const times = useMemo(() => {
    const now = Date.now() / 1000;
    const last = ticks.at(-1)?.seconds ?? 0;
    return ticks.map((x) => now - (last - x.seconds));
  }, [ticks]);
  const load = useMemo(() => [{ label: t('Загрузка ЦП'), values: ticks.map((x) => x.cpu), unit: '%' }], [ticks]);
  const memory = useMemo(() => [{ label: t('Занято памяти'), values: ticks.map((x) => x.ramUsed), unit: 'ГБ' }], [ticks]);
  const drive = useMemo(() => [
    { label: t('Диск'), values: ticks.map((x) => x.diskMbs), unit: 'МБ/с' },
    { label: t('Ошибки'), values: ticks.map((x) => x.errors), unit: '' },
  ], [ticks]);
  const heat = useMemo(() => [
    { label: t('Процессор'), values: temps.cpu, unit: '°C' },
    { label: t('Видеокарта'), values: temps.gpu, unit: '°C' },
  ], [temps]);
  return html`<div class="stress-charts">
    <div class="card chart-card"><${TimeChart} times=${times} series=${load} span=${600} height=${160} testid="stress-load-chart" /></div>
    <div class="card chart-card"><${TimeChart} times=${times} series=${memory} span=${600} height=${160} testid="stress-ram-chart" /></div>
    <div class="card chart-card"><${TimeChart} times=${times} series=${drive} span=${600} height=${160} testid="stress-disk-chart" /></div>
    <div class="card chart-card"><${TimeChart} times=${temps.times} series=${heat} span=${600} height=${160} testid="stress-temp-chart" /></div>
  </div>`;
}

export function StressView() {
  const state = useStore(stress);
  const [drives, setDrives] = useState([]);
  const [sensors, temps] = useTemperatureHistory();
  useEffect(() => { invoke('stress_drives').then(setDrives, () => setDrives([])); }, []);
  const last = state.ticks.at(-1);
  const running = state.running || state.starting;
  return html`<div data-testid="stress-view">
    <${Settings} running=${running} drives=${drives} />
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Стресс-тест не запустился')} testid="stress-error">${state.error}<//>` : null}
    ${state.reason ? html`<${InfoBar} severity=${last?.errors ? 'warning' : 'success'} title=${t(REASONS[state.reason] ?? state.reason)} testid="stress-end">
        ${t('Ошибок')}: ${num(last?.errors ?? 0)}<//>` : null}
    <div class="stats stress-stats">
      <${Stat} label=${t('Время')} value=${last ? `${num(last.seconds)} ${t('с')}` : '—'} testid="stress-seconds" />
      <${Stat} label=${t('Загрузка ЦП')} value=${withUnit(last?.cpu, '%', 1)} testid="stress-load" />
      <${Stat} label=${t('Память')} value=${last ? sizePair(bytesOf(last.ramUsed, GB), bytesOf(last.ramTotal, GB)) : '—'} testid="stress-ram-used" />
      <${Stat} label=${t('Диск')} value=${withUnit(last?.diskMbs, t('МБ/с'), 0)} testid="stress-disk-mbs" />
      <${Stat} label=${t('Ошибки')} value=${num(last?.errors ?? null)} testid="stress-errors" />
      <${Stat} label=${t('Температура ЦП')} value=${withUnit(sensors?.cpu, '°C', 1)} testid="stress-cpu-temp" />
      <${Stat} label=${t('Температура видеокарты')} value=${withUnit(sensors?.gpu, '°C', 1)} testid="stress-gpu-temp" />
    </div>
    <${Charts} ticks=${state.ticks} temps=${temps} />
  </div>`;
}
