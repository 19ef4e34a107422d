// The soft overclocking search: which card and how long each test runs, start and stop, every
// step with its result, the progress, and the pair applied at the end.
import { html, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Badge, Button, InfoBar, Select } from './controls.js';
import { num } from '../lib/format.js';
import { softSearch, startSoftSearch, stopSoftSearch } from '../state/gpu_tests.js';
import { t, tf } from '../i18n.js';

const REASONS = {
  time: 'время вышло', stop: 'остановлен', lost: 'видеокарта пропала', crash: 'тестер упал', error: 'тест не запустился',
};

const signed = (mhz) => `${mhz >= 0 ? '+' : ''}${mhz}`;

function Step({ step }) {
  const r = step.result;
  const verdict = !r ? html`<${Badge} kind="accent">${t('идёт тест')}<//>`
    : r.ok ? html`<${Badge} kind="on">${t('прошёл')}<//>`
    : html`<${Badge} kind="caution">${tf('не прошёл: ошибок {e}, {r}', { e: num(r.errors), r: t(REASONS[r.reason] ?? r.reason) })}<//>`;
  return html`<div class="oc-row" data-testid="soft-step" data-ok=${r ? String(r.ok) : ''}>
    <span class="oc-label">${step.n}. ${step.phase === 'core' ? t('Ядро') : t('Память')}</span>
    <span class="tag">${tf('ядро {c} МГц, память {m} МГц', { c: signed(step.core), m: signed(step.mem) })}</span>
    <span class="oc-end">${verdict}</span>
  </div>`;
}

function Outcome({ done }) {
  if (done.reason === 'ok')
    return html`<${InfoBar} severity="success" title=${t('Мягкий разгон закончен')} testid="soft-done">
      ${done.core === 0 && done.mem === 0 ? t('Ни один шаг не прошёл: карта работает на заводских частотах.')
        : tf('Применено: ядро {c} МГц, память {m} МГц.', { c: signed(done.core), m: signed(done.mem) })}<//>`;
  if (done.reason === 'cancel')
    return html`<${InfoBar} severity="info" title=${t('Мягкий разгон остановлен')} testid="soft-done">${t('Настройки видеокарты возвращены к заводским.')}<//>`;
  return html`<${InfoBar} severity="error" title=${t('Мягкий разгон прерван')} testid="soft-done">
    ${String(done.reason).replace(/^error: /, '')}<//>`;
}

// `cards`: the NVIDIA cards as [{position, name}]; `running`: the back end's running flag.
export function SoftSearch({ cards, running }) {
  const state = useStore(softSearch);
  const [gpu, setGpu] = useState(String(cards[0]?.position ?? 0));
  const [secs, setSecs] = useState(30);
  const busy = !state.done && (running || !!state.progress);
  const start = () => startSoftSearch(Number(gpu), Math.min(300, Math.max(10, Math.floor(Number(secs) || 30))));
  return html`<div class="card" data-testid="soft-search">
    <div class="oc-row"><b>${t('Мягкий разгон')}</b>
      <span class="tag">${t('Частоты поднимаются шаг за шагом, после каждого шага — тест под нагрузкой. Остаётся лучшая пара, что прошла.')}</span></div>
    <div class="oc-row">
      ${cards.length > 1 ? html`<${Select} value=${gpu} label=${t('Видеокарта')} testid="soft-gpu" onChange=${setGpu}
          options=${cards.map((c) => ({ value: String(c.position), label: c.name }))} />` : null}
      <label class="stress-switch">${t('Секунд на тест')}
        <input class="number-input" type="number" min="10" max="300" step="1" value=${secs} disabled=${busy} data-testid="soft-secs"
          onInput=${(e) => setSecs(e.currentTarget.value)} /></label>
      <span class="oc-end">
        ${busy
          ? html`<${Button} kind="danger" icon="close" onClick=${stopSoftSearch} testid="soft-stop">${t('Остановить')}<//>`
          : html`<${Button} kind="accent" icon="play" onClick=${start} testid="soft-start">${t('Начать')}<//>`}
      </span>
    </div>
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Мягкий разгон не начался')} testid="soft-error">${state.error}<//>` : null}
    ${state.progress ? html`<div class="tag" data-testid="soft-progress">${tf('Шаг {n} из {total}', state.progress)}</div>` : null}
    ${state.steps.map((s, i) => html`<${Step} key=${i} step=${s} />`)}
    ${state.done ? html`<${Outcome} done=${state.done} />` : null}
  </div>`;
}
