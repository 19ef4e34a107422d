// The overlay window's page ("index.html#overlay"): the chosen figures from "fps-tick", drawn at
// the settings' scale and opacity on a transparent background; it measures its panel and asks the
// program to size the window to it.
import { html, render, useEffect, useRef, useState } from './lib/html.js';
import { invoke, listen } from './api.js';
import { MIB, bytesOf, num, sizeText } from './lib/format.js';

const LABELS = {
  fps: 'FPS', low1: 'Худшие 1%', low01: 'Худшие 0,1%', frametime: 'Кадр', cpu: 'ЦП', cpuTemp: 'ЦП °C', gpu: 'ГП',
  gpuTemp: 'ГП °C', clocks: 'Частоты', ram: 'ОЗУ', vram: 'Видеопамять',
};

// The text of one figure; null hides the row.
function figure(id, tick) {
  const unit = (value, suffix, digits = 0) => (value == null ? '—' : `${num(value, digits)}${suffix}`);
  switch (id) {
    case 'fps': return unit(tick.fps, '', 0);
    case 'low1': return unit(tick.low1, '', 0);
    case 'low01': return unit(tick.low01, '', 0);
    case 'frametime': return unit(tick.frametime, ' мс', 1);
    case 'cpu': return unit(tick.cpuLoad, '%', 0);
    case 'cpuTemp': return unit(tick.cpuTemp, '°', 0);
    case 'gpu': return unit(tick.gpuLoad, '%', 0);
    case 'gpuTemp': return unit(tick.gpuTemp, '°', 0);
    case 'clocks': return `${unit(tick.cpuMhz, '', 0)} / ${unit(tick.gpuCoreMhz, '', 0)} МГц`;
    case 'ram': return sizeText(bytesOf(tick.ramUsedMb, MIB));
    case 'vram': return sizeText(bytesOf(tick.vramUsedMb, MIB));
    default: return null;
  }
}

function Graph({ values }) {
  if (!values?.length) return null;
  const top = Math.max(...values, 1) * 1.2;
  const step = 120 / Math.max(values.length - 1, 1);
  const points = values.map((ms, i) => `${(i * step).toFixed(1)},${(30 - (ms / top) * 30).toFixed(1)}`).join(' ');
  return html`<svg class="overlay-graph" viewBox="0 0 120 30" preserveAspectRatio="none" data-testid="overlay-graph"><polyline points=${points} /></svg>`;
}

function Overlay() {
  const [config, setConfig] = useState(null);
  const [tick, setTick] = useState(null);
  const panel = useRef(null);
  useEffect(() => {
    invoke('fps_config').then(setConfig, () => {});
    const stops = [listen('fps-config', setConfig), listen('fps-tick', setTick)];
    return () => stops.forEach((stop) => stop());
  }, []);
  useEffect(() => {
    if (!panel.current) return;
    const box = panel.current.getBoundingClientRect();
    invoke('fps_overlay_layout', { width: Math.ceil(box.width), height: Math.ceil(box.height) }).catch(() => {});
  }, [config, tick?.app, config?.metrics?.length]);
  if (!config) return null;
  // In the chosen order, the graph where it was put.
  const items = config.metrics.filter((id) => id === 'graph' || LABELS[id]);
  return html`<div class="overlay-panel" ref=${panel} data-testid="overlay-panel"
      style=${`zoom: ${config.scale}; opacity: ${config.opacity}`}>
    ${tick?.app ? html`<div class="overlay-app">${tick.app}</div>` : null}
    ${items.map((id) => (id === 'graph' ? html`<${Graph} key=${id} values=${tick?.graph} />`
      : html`<div class="overlay-row" key=${id} data-testid=${`overlay-${id}`}>
          <span>${LABELS[id]}</span><b>${tick ? figure(id, tick) : '—'}</b></div>`))}
  </div>`;
}

export function bootOverlay() {
  document.documentElement.classList.add('overlay-page');
  render(html`<${Overlay} />`, document.getElementById('app'));
}
