// The frame-rate monitor: start and stop, what PresentMon is doing, the measured application and
// its figures with the frame-time graph, the processor, graphics and memory figures, and the
// recording file.
import { html, useEffect, useMemo } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, InfoBar } from './controls.js';
import { reveal } from './run_view.js';
import { MIB, bytesOf, num, sizePair, withUnit } from '../lib/format.js';
import { fps, refreshFps, startFps, stopFps } from '../state/fps.js';
import { FpsSettings } from './fps_settings.js';
import { t } from '../i18n.js';

const GRAPH_W = 480;
const GRAPH_H = 90;

function Stat({ label, value, testid }) {
  return html`<div class="stat card" data-testid=${testid}><div class="tag">${label}</div><div class="stat-value small">${value}</div></div>`;
}

function statusText(presentmon) {
  if (presentmon === 'off') return t('Мониторинг выключен');
  if (presentmon === 'ok') return t('PresentMon работает');
  return presentmon;
}

// The last frame times as a line, slowest frames up; the scale follows the slowest frame.
function FrameGraph({ graph }) {
  const points = useMemo(() => {
    if (!graph?.length) return '';
    const top = Math.max(...graph.filter((x) => x != null), 1) * 1.2;
    const step = GRAPH_W / Math.max(graph.length - 1, 1);
    return graph.map((ms, i) => `${(i * step).toFixed(1)},${(GRAPH_H - ((ms ?? 0) / top) * GRAPH_H).toFixed(1)}`).join(' ');
  }, [graph]);
  return html`<svg class="fps-graph" viewBox="0 0 ${GRAPH_W} ${GRAPH_H}" preserveAspectRatio="none" data-testid="fps-graph"
      data-points=${graph?.length ?? 0}>
    ${points ? html`<polyline points=${points} />` : null}
  </svg>`;
}

function pair(a, b, unit) {
  if (a == null && b == null) return '—';
  return `${num(a ?? null)} / ${num(b ?? null)} ${unit}`;
}

export function FpsView() {
  const { tick, busy, error } = useStore(fps);
  useEffect(() => { refreshFps(); }, []);
  const running = tick && tick.presentmon !== 'off';
  const failed = running && tick.presentmon !== 'ok';
  return html`<div data-testid="fps-view">
    <div class="card fps-head">
      <div>
        <div class="tag">${t('Состояние')}</div>
        <div class="fps-status" data-testid="fps-status">${tick ? statusText(tick.presentmon) : '—'}</div>
        <div class="fps-app" data-testid="fps-app">${tick?.app ? `${t('Приложение')}: ${tick.app}` : t('Нет приложения, выводящего кадры')}</div>
      </div>
      <div class="stress-actions">
        ${running
          ? html`<${Button} kind="danger" icon="close" onClick=${stopFps} disabled=${busy} testid="fps-stop">${t('Остановить')}<//>`
          : html`<${Button} kind="accent" icon="play" onClick=${startFps} disabled=${busy} testid="fps-start">${t('Запустить')}<//>`}
      </div>
    </div>
    ${error ? html`<${InfoBar} severity="error" title=${t('Мониторинг FPS недоступен')} testid="fps-error">${error}<//>` : null}
    ${failed ? html`<${InfoBar} severity="warning" title=${t('Кадры не считаются')} testid="fps-problem">${tick.presentmon}<//>` : null}
    <div class="stats fps-stats">
      <${Stat} label=${t('FPS')} value=${num(tick?.fps ?? null, 1)} testid="fps-fps" />
      <${Stat} label=${t('Худшие 1%')} value=${num(tick?.low1 ?? null, 1)} testid="fps-low1" />
      <${Stat} label=${t('Худшие 0,1%')} value=${num(tick?.low01 ?? null, 1)} testid="fps-low01" />
      <${Stat} label=${t('Время кадра')} value=${withUnit(tick?.frametime, t('мс'), 2)} testid="fps-frametime" />
    </div>
    <div class="card chart-card">
      <div class="tag">${t('Время кадра, последние 120 кадров')}</div>
      <${FrameGraph} graph=${tick?.graph} />
    </div>
    <div class="stats fps-stats">
      <${Stat} label=${t('Загрузка ЦП')} value=${withUnit(tick?.cpuLoad, '%', 1)} testid="fps-cpu-load" />
      <${Stat} label=${t('Температура ЦП')} value=${withUnit(tick?.cpuTemp, '°C', 1)} testid="fps-cpu-temp" />
      <${Stat} label=${t('Частота ЦП')} value=${withUnit(tick?.cpuMhz, t('МГц'), 0)} testid="fps-cpu-mhz" />
      <${Stat} label=${t('Загрузка видеокарты')} value=${withUnit(tick?.gpuLoad, '%', 0)} testid="fps-gpu-load" />
      <${Stat} label=${t('Температура видеокарты')} value=${withUnit(tick?.gpuTemp, '°C', 1)} testid="fps-gpu-temp" />
      <${Stat} label=${t('Частоты видеокарты')} value=${pair(tick?.gpuCoreMhz, tick?.gpuMemMhz, t('МГц'))} testid="fps-gpu-mhz" />
      <${Stat} label=${t('Память')} value=${sizePair(bytesOf(tick?.ramUsedMb, MIB), bytesOf(tick?.ramTotalMb, MIB))} testid="fps-ram" />
      <${Stat} label=${t('Видеопамять')} value=${sizePair(bytesOf(tick?.vramUsedMb, MIB), bytesOf(tick?.vramTotalMb, MIB))} testid="fps-vram" />
    </div>
    ${tick?.recording ? html`<div class="card fps-recording" data-testid="fps-recording">
        ${t('Запись')}: <span class="mono">${tick.recording}</span>
        <button class="link" data-testid="fps-reveal" onClick=${() => reveal(tick.recording)}>${t('показать файл')}</button>
      </div>` : null}
    <${FpsSettings} />
  </div>`;
}
