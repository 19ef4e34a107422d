// Live sensors: the system's own readings every 2 s (any edition), the companion's temperatures
// and fans and the NVIDIA cards' clocks and loads (installed edition), with a temperature chart.
import { MIB, bytesOf, sizePair } from '../lib/format.js';
import { html, useEffect, useMemo } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { useTemperatures } from '../state/temperatures.js';
import { InfoBar } from './controls.js';
import { TimeChart } from './chart.js';
import { hardware, reading, recordTemperatures } from '../state/hardware.js';
import { t } from '../i18n.js';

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
            <span>${t('Видеопамять')}</span><span>${sizePair(bytesOf(s.vramUsedMb, MIB), bytesOf(s.vramTotalMb, MIB))}</span>
            <span>${t('Вентиляторы')}</span><span>${s.fans.length ? s.fans.map((f) => `${f} %`).join(', ') : '—'}</span>
          </div>
        </div>`;
      })}
    </div>`;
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
  const now = useTemperatures();
  const { companion, oc, temps } = now;
  const history = useStore(hardware, (s) => s.history);

  // The chart charts what the tiles show, and the companion's first few sensors beside them.
  useEffect(() => {
    if (!now.system) return;
    const readings = { [t('ЦП')]: now.cpu, [t('Видеокарта')]: now.gpu };
    for (const s of temps.slice(0, CHARTED_COMPANION_TEMPS)) readings[`${s.hw}: ${s.name}`] = s.value;
    recordTemperatures(readings);
  }, [now.system]);

  const series = useMemo(() => Object.entries(history.series)
    .filter(([, values]) => values.some((v) => v !== null))
    .map(([label, values]) => ({ label, values, unit: '°C' })), [history]);

  const f = now.system ?? {};
  return html`<div data-testid="hw-sensors">
    ${now.error ? html`<${InfoBar} severity="error" title=${t('Датчики не прочитаны')}>${now.error}<//>` : null}
    <div class="stats">
      <${Stat} label=${t('Процессор')} value=${reading(now.cpu, '°C', 1)} testid="stat-cpu" />
      <${Stat} label=${t('Видеокарта')} value=${reading(now.gpu, '°C', 1)} testid="stat-gpu" />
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
    ${companion && !companion.available
      ? html`<${InfoBar} severity="warning" title=${t('Помощник датчиков не отвечает')} testid="companion-error">${companion.error}<//>`
      : null}
    ${oc ? html`<${NvidiaCards} gpus=${oc.gpus} />` : null}
    <${SensorList} title=${t('Температуры')} items=${temps} unit="°C" digits=${1} testid="companion-temps" />
    <${SensorList} title=${t('Вентиляторы')} items=${companion?.available ? companion.fans : []} unit="об/мин" digits=${0}
      testid="companion-fans" />
  </div>`;
}
