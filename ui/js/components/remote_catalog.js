// The owner's PC in the catalog's views: the owner's statuses and option values on this
// program's tweak cards, a selection applied or reverted at once, the quick-setup levels and
// their recorded runs, and the system measurement. Every command goes to the owner's PC, and
// its answer or error text is shown as it came back.
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, ConfirmDialog, InfoBar, ProgressBar, SearchBox } from './controls.js';
import { TweakList, sortTweaks } from './tweak_list.js';
import { FIGURES, figure } from './measure_view.js';
import { Row } from './remote_parts.js';
import { catalog, loadCatalog } from '../state/catalog.js';
import { call, helper, loadOwnerStatus } from '../state/helper.js';
import { matchesQuery } from '../pages/tweaks.js';
import { stamp } from '../lib/format.js';
import { t, tf, tweakText } from '../i18n.js';

// The words for a command's result; an error is shown as received.
function resultText(cmd, result) {
  switch (cmd) {
    case 'tweak':
      return t('Поставлено в очередь на ПК владельца');
    case 'tweaks':
      return tf('Поставлено в очередь: {q}, пропущено: {s}', { q: result?.queued ?? 0, s: result?.skipped ?? 0 });
    case 'options':
      return t('Настройки сохранены на ПК владельца');
    case 'level':
    case 'level_undo':
      return t('Запущено на ПК владельца');
    default:
      return t('Выполнено');
  }
}

function Answer({ answer }) {
  if (!answer) return null;
  return answer.ok
    ? html`<${InfoBar} severity="success" title=${answer.what} testid="remote-answer">${resultText(answer.cmd, answer.result)}<//>`
    : html`<${InfoBar} severity="error" title=${answer.what} testid="remote-error">${answer.text}<//>`;
}

// Runs `cmd` on the owner's PC; a change asks the owner's PC for its state again.
async function send(cmd, args, what) {
  const result = await call(cmd, args, what);
  if (result !== null && cmd !== 'measure') await loadOwnerStatus();
  return result;
}

// A change to many tweaks at once asks first; the harmless button is the focused one.
function Confirm({ ask, onClose }) {
  if (!ask) return null;
  const go = () => { onClose(); send(ask.cmd, ask.args, ask.what); };
  return html`<${ConfirmDialog} title=${ask.title} danger confirmText=${ask.button} onConfirm=${go} onCancel=${onClose}
    testid="remote-confirm" confirmTestid="remote-confirm-go" cancelTestid="remote-confirm-cancel">
    <p>${ask.text}</p>
  <//>`;
}

function Levels({ status, busy, onAsk }) {
  const levels = Array.isArray(status.levels) ? status.levels : [];
  const runs = Array.isArray(status.presetRuns) ? status.presetRuns : [];
  return html`<div class="remote-grid">
    <div class="card" data-testid="remote-levels">
      <h3 class="net-title">${t('Быстрая настройка')}</h3>
      ${levels.length ? levels.map((l) => html`<div class="remote-line" key=${l.id} data-testid="remote-level">
        <span class="grow">${l.name}</span>
        <${Button} disabled=${busy} testid=${`remote-level-${l.id}`} onClick=${() => onAsk({ cmd: 'level', args: { level: l.id },
          what: tf('Уровень «{n}»', { n: l.name }), title: tf('Запустить уровень «{n}» на ПК владельца?', { n: l.name }),
          text: t('Твики уровня применятся на ПК владельца один за другим.'), button: t('Запустить') })}>${t('Запустить')}<//>
      </div>`) : html`<p class="section-note">${t('Уровней нет.')}</p>`}
    </div>
    <div class="card" data-testid="remote-runs">
      <h3 class="net-title">${t('Запуски уровней на ПК владельца')}</h3>
      ${runs.length ? runs.map((r) => html`<div class="remote-line" key=${r.ts} data-testid="remote-run">
        <span class="grow">${r.levelName} · ${stamp(r.ts)} · ${tf('применено: {n}', { n: r.applied })}</span>
        <${Button} disabled=${busy} testid="remote-run-undo" onClick=${() => onAsk({ cmd: 'level_undo', args: { ts: r.ts },
          what: tf('Откат уровня «{n}»', { n: r.levelName }), title: tf('Откатить уровень «{n}» на ПК владельца?', { n: r.levelName }),
          text: t('Твики, применённые этим запуском, откатятся на ПК владельца.'), button: t('Откатить') })}>${t('Откатить')}<//>
      </div>`) : html`<p class="section-note">${t('Уровни ещё не запускались.')}</p>`}
    </div>
  </div>`;
}

function Measure({ busy }) {
  const [result, setResult] = useState(null);
  const run = () => send('measure', {}, t('Замер системы')).then((r) => { if (r) setResult(r); });
  return html`<div class="card" data-testid="remote-measure">
    <div class="remote-line"><h3 class="net-title grow">${t('Замер системы на ПК владельца')}</h3>
      <${Button} disabled=${busy} onClick=${run} testid="remote-measure-start">${t('Замерить')}<//></div>
    ${result ? FIGURES.map(([key, label, unit, digits]) => html`<${Row} key=${key} label=${t(label)} testid=${`remote-measure-${key}`}>
      ${figure(result, key, digits)}${unit && typeof result[key] === 'number' ? ` ${t(unit)}` : ''}<//>`) : null}
  </div>`;
}

export function RemoteCatalog() {
  const state = useStore(helper);
  const data = useStore(catalog, (s) => s.data);
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState(() => new Set());
  const [ask, setAsk] = useState(null);
  useEffect(() => { if (!data) loadCatalog(); }, []);
  const tweaks = useMemo(() => sortTweaks((data?.tweaks ?? []).filter((tw) => matchesQuery(tw, query))), [data, query]);
  const status = state.status;
  const busy = state.busy !== null || state.reconnecting;
  const onPick = (id, on) => setPicked((prev) => { const next = new Set(prev); if (on) next.add(id); else next.delete(id); return next; });
  const remote = status && {
    statuses: status.statuses, options: status.options, build: status.build, busy, picked, onPick,
    onRun: (tweak, action) => send('tweak', { id: tweak.id, action },
      tf(action === 'revert' ? 'Откат «{t}»' : 'Применение «{t}»', { t: tweakText(tweak, 'title') })),
    onSaveOptions: (tweak, values) => send('options', { id: tweak.id, values }, tf('Настройки «{t}»', { t: tweakText(tweak, 'title') })),
  };
  const askSelection = (action) => setAsk({ cmd: 'tweaks', args: { ids: [...picked], action },
    what: tf(action === 'revert' ? 'Откат выбранных ({n})' : 'Применение выбранных ({n})', { n: picked.size }),
    title: tf(action === 'revert' ? 'Откатить выбранные твики ({n}) на ПК владельца?' : 'Применить выбранные твики ({n}) на ПК владельца?', { n: picked.size }),
    text: t('Твики запустятся на ПК владельца один за другим.'), button: action === 'revert' ? t('Откатить') : t('Применить') });
  return html`<section class="remote-catalog" data-testid="remote-catalog">
    <div class="section-head remote-line">
      <h2 class="grow">${t('ПК владельца')}</h2>
      <${Button} icon="refresh" disabled=${busy} onClick=${loadOwnerStatus} testid="remote-refresh">${t('Обновить')}<//>
    </div>
    ${state.busy ? html`<div data-testid="remote-busy"><${ProgressBar} /></div>` : null}
    <${Answer} answer=${state.answer} />
    ${state.statusError ? html`<${InfoBar} severity="error" title=${t('Состояние ПК владельца не получено')} testid="remote-status-error">${state.statusError}<//>` : null}
    ${status ? html`
      ${status.elevated === false ? html`<${InfoBar} severity="warning" testid="remote-not-elevated">${t('Quorvant на ПК владельца открыта без прав администратора: твики там не применятся.')}<//>` : null}
      <div class="card"><${Row} label=${t('Каталог на ПК владельца')} testid="remote-version">${status.version ?? '—'} · ${tf('сборка Windows {b}', { b: status.build ?? '—' })}<//></div>
      <${Levels} status=${status} busy=${busy} onAsk=${setAsk} />
      <${Measure} busy=${busy} />
      <div class="remote-line remote-pickbar">
        <${SearchBox} value=${query} onInput=${setQuery} placeholder=${t('Поиск твиков')} testid="remote-search" />
        <span class="grow" data-testid="remote-picked">${tf('Выбрано: {n}', { n: picked.size })}</span>
        <${Button} disabled=${busy || !picked.size} onClick=${() => askSelection('apply')} testid="remote-apply-picked">${t('Применить выбранные')}<//>
        <${Button} disabled=${busy || !picked.size} onClick=${() => askSelection('revert')} testid="remote-revert-picked">${t('Откатить выбранные')}<//>
      </div>
      <${TweakList} tweaks=${tweaks} remote=${remote} />` : !state.statusError ? html`<${ProgressBar} />` : null}
    <${Confirm} ask=${ask} onClose=${() => setAsk(null)} />
  </section>`;
}
