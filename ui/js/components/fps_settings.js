// The frame-rate settings: which figures the overlay shows and in which order, its corner, scale
// and opacity, the hotkey (captured from a key press), CSV recording; and the overlay switch,
// which follows "fps-overlay".
import { html, useEffect, useState } from '../lib/html.js';
import { invoke, listen } from '../api.js';
import { Button, InfoBar, Select, Toggle } from './controls.js';
import { num } from '../lib/format.js';
import { t } from '../i18n.js';

const METRICS = {
  fps: 'FPS', low1: 'Худшие 1%', low01: 'Худшие 0,1%', frametime: 'Время кадра', graph: 'График кадров', cpu: 'Загрузка ЦП',
  cpuTemp: 'Температура ЦП', gpu: 'Загрузка видеокарты', gpuTemp: 'Температура видеокарты', clocks: 'Частоты', ram: 'Память',
  vram: 'Видеопамять',
};
const CORNERS = [
  { value: 'tl', label: 'Слева вверху' }, { value: 'tr', label: 'Справа вверху' },
  { value: 'bl', label: 'Слева внизу' }, { value: 'br', label: 'Справа внизу' },
];
const NAMED = { Insert: 'Insert', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown', Pause: 'Pause', ScrollLock: 'ScrollLock' };

// The text of a key press in the settings' form ("Ctrl+Shift+F11"); nothing for a lone modifier.
export function hotkeyText(e) {
  if (['Control', 'Shift', 'Alt', 'Meta', 'OS'].includes(e.key)) return null;
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Win');
  let key = e.key;
  if (/^Key[A-Z]$/.test(e.code)) key = e.code.slice(3);
  else if (/^Digit[0-9]$/.test(e.code)) key = e.code.slice(5);
  else if (/^F\d{1,2}$/.test(e.key)) key = e.key;
  else if (NAMED[e.key]) key = NAMED[e.key];
  else if (e.key === ' ') key = 'Space';
  parts.push(key);
  return parts.join('+');
}

function MetricList({ metrics, onChange }) {
  const move = (id, by) => {
    const list = [...metrics];
    const at = list.indexOf(id);
    const to = at + by;
    if (at < 0 || to < 0 || to >= list.length) return;
    [list[at], list[to]] = [list[to], list[at]];
    onChange(list);
  };
  const toggle = (id) => onChange(metrics.includes(id) ? metrics.filter((x) => x !== id) : [...metrics, id]);
  const order = [...metrics.filter((id) => METRICS[id]), ...Object.keys(METRICS).filter((id) => !metrics.includes(id))];
  return html`<div class="fps-metrics" data-testid="fps-metrics">
    ${order.map((id) => html`<span class="fps-metric" key=${id} data-testid=${`fps-metric-${id}`}>
      <input type="checkbox" checked=${metrics.includes(id)} onChange=${() => toggle(id)} aria-label=${t(METRICS[id])} />
      ${t(METRICS[id])}
      ${metrics.includes(id) ? html`<button class="link" title=${t('Выше')} onClick=${() => move(id, -1)}>↑</button>
        <button class="link" title=${t('Ниже')} onClick=${() => move(id, 1)}>↓</button>` : null}
    </span>`)}
  </div>`;
}

export function FpsSettings() {
  const [config, setConfig] = useState(null);
  const [draft, setDraft] = useState(null);
  const [error, setError] = useState(null);
  const [saved, setSaved] = useState(false);
  const [overlay, setOverlay] = useState(false);
  useEffect(() => {
    invoke('fps_config').then((c) => { setConfig(c); setDraft(c); }, (e) => setError(e));
    const stops = [
      listen('fps-config', (c) => { setConfig(c); setDraft(c); }),
      listen('fps-overlay', (shown) => setOverlay(shown === true)),
      listen('fps-tick', (tick) => setOverlay(tick?.overlay === true)),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);
  if (!draft) return error ? html`<${InfoBar} severity="error" title=${t('Настройки FPS не прочитаны')}>${error}<//>` : null;
  const change = (patch) => { setSaved(false); setError(null); setDraft({ ...draft, ...patch }); };
  const save = async () => {
    try {
      const result = await invoke('fps_set_config', { config: draft });
      setConfig(result);
      setDraft(result);
      setSaved(true);
    } catch (e) {
      setError(e);
    }
  };
  const [overlayError, setOverlayError] = useState(null);
  const switchOverlay = (show) => {
    setOverlayError(null);
    return invoke('fps_overlay', { show }).catch((e) => setOverlayError(e));
  };
  return html`<div class="card fps-settings" data-testid="fps-settings">
    <div class="row"><span>${t('Оверлей')}</span>
      <${Toggle} checked=${overlay} onChange=${switchOverlay} label=${t('Оверлей')} testid="fps-overlay-switch" /></div>
    ${overlayError ? html`<${InfoBar} severity="error" title=${t('Оверлей не переключился')} testid="fps-overlay-error">${overlayError}<//>` : null}
    <div class="tag">${t('Показатели оверлея')}</div>
    <${MetricList} metrics=${draft.metrics} onChange=${(metrics) => change({ metrics })} />
    <div class="row">
      <${Select} value=${draft.corner} label=${t('Угол')} testid="fps-corner" onChange=${(corner) => change({ corner })}
        options=${CORNERS.map((c) => ({ value: c.value, label: t(c.label) }))} />
      <label class="row">${t('Масштаб')} <input type="range" min="0.6" max="2" step="0.1" value=${draft.scale} data-testid="fps-scale"
        onInput=${(e) => change({ scale: Number(e.currentTarget.value) })} /> ${num(draft.scale, 1)}</label>
      <label class="row">${t('Прозрачность')} <input type="range" min="0.2" max="1" step="0.05" value=${draft.opacity} data-testid="fps-opacity"
        onInput=${(e) => change({ opacity: Number(e.currentTarget.value) })} /> ${num(draft.opacity, 2)}</label>
    </div>
    <div class="row">
      <label class="row">${t('Горячая клавиша')}
        <input class="hotkey-field" readonly value=${draft.hotkey} data-testid="fps-hotkey"
          onKeyDown=${(e) => { e.preventDefault(); const text = hotkeyText(e); if (text) change({ hotkey: text }); }} /></label>
      <span>${t('Записывать CSV')}</span>
      <${Toggle} checked=${draft.csv} onChange=${(csv) => change({ csv })} label=${t('Записывать CSV')} testid="fps-csv" />
    </div>
    ${error ? html`<${InfoBar} severity="error" title=${t('Настройки не сохранены')} testid="fps-settings-error">${error}<//>` : null}
    <div class="row">
      <${Button} kind="accent" onClick=${save} disabled=${JSON.stringify(draft) === JSON.stringify(config)} testid="fps-save">${t('Сохранить')}<//>
      ${saved ? html`<span data-testid="fps-saved">${t('Сохранено')}</span>` : null}
    </div>
  </div>`;
}
