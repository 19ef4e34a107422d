// Live sensors: the system's own readings every 2 s (any edition), the companion's temperatures
// and fans and the NVIDIA cards' clocks and loads (installed edition), with a temperature chart.
import { html, useEffect, useMemo } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { usePoll } from '../lib/poll.js';
import { InfoBar } from './controls.js';
import { TimeChart } from './chart.js';
import { hardware, reading, recordTemperatures } from '../state/hardware.js';
import { t } from '../i18n.js';

const POLL_MS = 2000;
const CHARTED_COMPANION_TEMPS = 4;

function Stat({ label, value, testid }) {
  return html`<div class="stat card" data-testid=${testid}><div class="tag">${label}</div><div class="stat-value">${value}</div></div>`;
}

function SensorList({ title, items, unit, digits, testid }) {
  if (!items.length) return null;
  return html`<div data-testid=${testid}>
    <h2 class="section-title">${title}</h2>
    <div class="sensor-grid">
      ${items.map((s) => html`<div class="sensor card" key=${s.id} title=${s.id}>
        <div class="tag">${s.hw}</div><div class="sensor-name">${s.name}</div>
        <div class="stat-value small">${reading(s.value, unit, digits)}</div>
      </div>`)}
    </div>
  </div>`;
}

function NvidiaCards({ gpus }) {
  const cards = gpus.filter((g) => g.state);
  if (!cards.length) return null;
  return html`<h2 class="section-title">${t('Видеокарты NVIDIA')}</h2>
    <div class="sensor-grid">
      ${cards.map((g) => {
        const s = g.state;
        return html`<div class="sensor card wide" key=${s.index} data-testid="gpu-sensors">
          <div class="sensor-name">${g.name}</div>
          <div class="kv small">
            <span>${t('Температура')}</span><span>${reading(s.temp, '°C')}</span>
            <span>${t('Ядро')}</span><span>${reading(s.coreMhz, 'МГц')}</span>
            <span>${t('Память')}</span><span>${reading(s.memMhz, 'МГц')}</span>
            <span>${t('Загрузка')}</span><span>${reading(s.load, '%')}</span>
            <span>${t('Мощность')}</span><span>${reading(s.powerW, 'Вт', 1)}</span>
            <span>${t('Видеопамять')}</span><span>${s.vramTotalMb != null ? `${s.vramUsedMb ?? '—'} / ${s.vramTotalMb} МБ` : '—'}</span>
            <span>${t('Вентиляторы')}</span><span>${s.fans.length ? s.fans.map((f) => `${f} %`).join(', ') : '—'}</span>
          </div>
        </div>`;
      })}
    </div>`;
}

// The companion's first temperature of a device kind, by its sensor id ("/amdcpu/0/temperature/0").
function companionTemp(temps, pattern) {
  return temps.find((s) => pattern.test(String(s.id)) && Number.isFinite(s.value))?.value ?? null;
}

// The tiles read what the lists below them show: the companion's processor and the NVIDIA
// card's own temperature where the system's sensors have none.
export function tileReadings(system, temps, gpus) {
  const nvml = gpus.find((g) => Number.isFinite(g.state?.temp))?.state.temp ?? null;
  return {
    cpu: companionTemp(temps, /^\/(amd|intel)cpu\//) ?? system.cpu ?? null,
    gpu: system.gpu ?? nvml ?? companionTemp(temps, /^\/gpu/),
  };
}

// What the installed edition adds to this page.
export function InstalledAdds({ testid }) {
  return html`<${InfoBar} severity="info" title=${t('Установленная версия Quorvant добавляет')} testid=${testid}>
    <ul class="adds">
      <li>${t('датчики материнской платы и процессора через помощника, с их вентиляторами;')}</li>
      <li>${t('частоты, загрузку и мощность видеокарт NVIDIA;')}</li>
      <li>${t('управление вентиляторами по кривым;')}</li>
      <li>${t('разгон видеокарты вручную и осторожный автоматический поиск разгона.')}</li>
    </ul>
  <//>`;
}

export function SensorsView({ installed }) {
  const [fallback] = usePoll('sensors', POLL_MS);
  const [companion] = usePoll('fans_info', POLL_MS, {}, installed === true);
  const [oc] = usePoll('oc_info', POLL_MS, {}, installed === true);
  const history = useStore(hardware, (s) => s.history);

  const temps = companion.value?.available ? companion.value.temps : [];
  useEffect(() => {
    if (!fallback.value) return;
    const readings = { [t('ЦП')]: fallback.value.cpu, [t('Видеокарта')]: fallback.value.gpu };
    for (const s of temps.slice(0, CHARTED_COMPANION_TEMPS)) readings[`${s.hw}: ${s.name}`] = s.value;
    recordTemperatures(readings);
  }, [fallback.value]);

  const series = useMemo(() => Object.entries(history.series)
    .filter(([, values]) => values.some((v) => v !== null))
    .map(([label, values]) => ({ label, values, unit: '°C' })), [history]);

  const f = fallback.value ?? {};
  const tiles = tileReadings(f, temps, oc.value?.gpus ?? []);
  return html`<div data-testid="hw-sensors">
    ${fallback.error ? html`<${InfoBar} severity="error" title=${t('Датчики не прочитаны')}>${fallback.error}<//>` : null}
    <div class="stats">
      <${Stat} label=${t('Процессор')} value=${reading(tiles.cpu, '°C', 1)} testid="stat-cpu" />
      <${Stat} label=${t('Видеокарта')} value=${reading(tiles.gpu, '°C', 1)} testid="stat-gpu" />
      <${Stat} label=${t('Мощность видеокарты')} value=${reading(f.gpuPower, '%', 1)} testid="stat-gpu-power" />
      <${Stat} label=${t('Вентилятор видеокарты')} value=${reading(f.gpuFan, 'об/мин')} testid="stat-gpu-fan" />
    </div>
    <h2 class="section-title">${t('Температуры за 5 минут')}</h2>
    <div class="card chart-card">
      ${series.length
        ? html`<${TimeChart} times=${history.times} series=${series} testid="temp-chart" />`
        : html`<div class="empty">${t('Эта машина пока не сообщила ни одной температуры.')}</div>`}
    </div>
    ${installed === false
      ? html`<${InstalledAdds} testid="hw-portable-sensors" />`
      : null}
    ${companion.value && !companion.value.available
      ? html`<${InfoBar} severity="warning" title=${t('Помощник датчиков не отвечает')} testid="companion-error">${companion.value.error}<//>`
      : null}
    ${oc.value ? html`<${NvidiaCards} gpus=${oc.value.gpus} />` : null}
    <${SensorList} title=${t('Температуры')} items=${temps} unit="°C" digits=${1} testid="companion-temps" />
    <${SensorList} title=${t('Вентиляторы')} items=${companion.value?.available ? companion.value.fans : []} unit="об/мин" digits=${0}
      testid="companion-fans" />
  </div>`;
}
