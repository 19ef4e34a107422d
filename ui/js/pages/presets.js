// Preset levels: a card per level, the preview of what it changes, the run of the whole level
// and the record of earlier level runs.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Badge, Button, Empty, InfoBar, ProgressBar, ProgressRing } from '../components/controls.js';
import { PlanEntry, titleOf } from '../components/plan_entry.js';
import { Icon, hasIcon } from '../components/icons.js';
import { RestorePrompt } from '../components/restore_prompt.js';
import { CatalogState } from './tweaks.js';
import { catalog, tweakById } from '../state/catalog.js';
import { PageHeader } from '../components/page_header.js';
import { toast } from '../state/app.js';
import { dismissLevelRun, levelPlan, levelRun, loadHistory, planAction, planLossText, planNotice, presetGroupName, presetLevels, runLevel, stopPlan } from '../state/presets.js';
import { useRemovals } from '../state/removals.js';
import { stamp } from '../lib/format.js';
import { t, tf } from '../i18n.js';

const DEFAULT_GLYPH = { 1: 'leaf', 2: 'gauge', 3: 'rocket' };
const RESULT_TEXT = {
  pending: 'ждёт',
  running: 'выполняется',
  ok: 'готово',
  failed: 'ошибка',
  applied: 'уже применён',
  input: 'пропущен: нужен ввод',
  missing: 'пропущен: нет твика',
  excluded: 'снят перед запуском',
  stopped: 'не запускался: остановлено',
};

// One tweak of a finished plan run with its result (records come back from the stored document).
function ResultEntry({ item, testid }) {
  const result = String(item.result);
  return html`<div class="plan-item" data-testid=${testid} data-id=${item.id} data-result=${result}>
    <span class="t" title=${titleOf(String(item.id))}>${titleOf(String(item.id))}</span>
    <${Badge} kind=${result === 'ok' ? 'on' : result === 'failed' ? 'error' : ''}>${t(RESULT_TEXT[result] ?? result)}<//>
  </div>`;
}

function LevelGlyph({ level }) {
  const icon = typeof level.icon === 'string' ? level.icon : '';
  if (hasIcon(icon)) return html`<span class="glyph"><${Icon} name=${icon} /></span>`;
  if (icon && [...icon].length <= 2) return html`<span class="glyph">${icon}</span>`;
  return html`<span class="glyph"><${Icon} name=${DEFAULT_GLYPH[level.level] ?? 'presets'} /></span>`;
}

// The plan with a tick box for every tweak the run would apply; `excluded` holds the unticked.
function Plan({ data, plan, statuses, excluded, onTick, locked }) {
  const removals = useRemovals(plan.map((e) => e.id));
  const groups = [];
  for (const entry of plan) {
    const key = entry.group ?? '';
    let g = groups.find((x) => x.key === key);
    if (!g) groups.push((g = { key, name: presetGroupName(data, entry.group) ?? entry.group, entries: [] }));
    g.entries.push(entry);
  }
  return html`<div class="plan" data-testid="level-plan">${groups.map((g) => html`<div class="plan-group" key=${g.key}>
    ${g.name ? html`<div class="group-title">${t(g.name)}</div>` : null}
    ${g.entries.map((entry) => html`<${PlanEntry} key=${entry.id} entry=${entry} statuses=${statuses} detail=${tf('уровень {n}', { n: entry.level })}
      ticked=${!excluded.has(entry.id)} onTick=${onTick} locked=${locked} removal=${removals[entry.id]} />`)}
  </div>`)}</div>`;
}

function RunProgress({ run }) {
  const total = run.items.filter((it) => !['applied', 'input', 'missing', 'excluded'].includes(it.result)).length;
  const finished = run.items.filter((it) => it.result === 'ok' || it.result === 'failed').length;
  const current = run.index >= 0 ? run.items[run.index] : null;
  const r = run.record;
  const loss = run.done ? planLossText(r) : null;
  return html`<div class="card runbar" data-testid="level-run" data-done=${run.done ? 'true' : 'false'} data-current=${current?.id}>
    <div class="runbar-head">
      ${run.done ? html`<${Icon} name=${loss ? 'warning' : 'check'} class="state-icon" />` : html`<${ProgressRing} />`}
      <span class="t">${run.done
        ? tf('«{name}»: применено {ok}, с ошибками {failed}, пропущено {skipped}', { name: t(run.name), ok: r.ok, failed: r.failed, skipped: r.skipped })
        : tf('«{name}»: {n} из {m}', { name: t(run.name), n: finished, m: total })}</span>
      ${run.done ? html`<${Button} onClick=${dismissLevelRun}>${t('Скрыть')}<//>` : null}
      ${!run.done ? html`<${Button} icon="stop" disabled=${run.stopping} onClick=${stopPlan} testid="level-stop">${t('Остановить')}<//>` : null}
    </div>
    ${loss ? html`<${InfoBar} severity="warning" testid="level-loss">${loss}<//>` : null}
    ${run.stopping && !run.done ? html`<div class="tag" data-testid="level-stopping">${t('Остановим после текущего твика…')}</div>` : null}
    ${run.done && r.stopped ? html`<${InfoBar} severity="info" testid="level-stopped">${tf('Запуск остановлен: не применено твиков — {n}.', { n: r.stopped })}<//>` : null}
    ${!run.done ? html`<${ProgressBar} value=${total ? finished / total : 1} />` : null}
    ${current ? html`<div class="tag">${tf('Сейчас: {t}', { t: titleOf(current.id) })}</div>` : null}
    ${run.restorePoint ? html`<div class="tag">${run.restorePoint}</div>` : null}
    ${run.done && r.reboot ? html`<${InfoBar} severity="warning" testid="level-reboot">${t('Часть изменений вступит в силу после перезагрузки.')}<//>` : null}
    ${run.done ? html`<div>${run.items.map((it) => html`<${ResultEntry} item=${it} testid="level-run-item" />`)}</div>` : null}
  </div>`;
}

// The names of the tweaks a stored run applied.
function RanList({ items }) {
  const ran = items.filter((it) => it && (it.result === 'ok' || it.result === 'failed'));
  const names = ran.map((it) => (tweakById(String(it.id)) ? titleOf(String(it.id)) : String(it.title ?? it.id)));
  return html`<div class="ran" data-testid="history-ran">${ran.length
    ? tf('Применялись: {names}', { names: names.join(', ') }) : t('Ни один твик не применялся.')}</div>`;
}

function History({ history, error }) {
  const [open, setOpen] = useState(null);
  if (error) return html`<${InfoBar} severity="error" title=${t('Записи запусков недоступны')}>${error}<//>`;
  if (!history) return html`<${ProgressBar} />`;
  const records = history.filter((r) => r && typeof r === 'object' && Array.isArray(r.items));
  if (!records.length) return html`<div class="tag">${t('Уровни ещё не запускались.')}</div>`;
  return html`<div data-testid="preset-history">${records.map((r, i) => html`<div class="jrow" key=${i}>
    <div class="jrow-head" onClick=${() => setOpen(open === i ? null : i)}>
      <span class="ts">${stamp(r.finished ?? r.started ?? '')}</span>
      <span class="t">${t(String(r.name ?? ''))}<small>${tf('уровень {n}', { n: r.level })}</small></span>
      <span><${Badge} kind="on">${tf('готово: {n}', { n: r.ok ?? 0 })}<//></span>
      <span>${r.failed ? html`<${Badge} kind="error">${tf('ошибок: {n}', { n: r.failed })}<//>` : null}</span>
      <span class="tag">${tf('пропущено: {n}', { n: r.skipped ?? 0 })}</span>
      <span />
    </div>
    <${RanList} items=${r.items} />
    ${open === i ? html`<div class="jrow-body">${r.items.map((it) => html`<${ResultEntry} item=${it} />`)}</div>` : null}
  </div>`)}</div>`;
}

export function PresetsPage() {
  const { data, statuses } = useStore(catalog);
  const { run, history, historyError } = useStore(levelRun);
  const levels = presetLevels(data);
  const [selected, setSelected] = useState(null);
  const [prompt, setPrompt] = useState(false);
  const [excluded, setExcluded] = useState(() => new Set());
  const tick = (id, on) => setExcluded((prev) => {
    const next = new Set(prev);
    if (on) next.delete(id);
    else next.add(id);
    return next;
  });
  useEffect(() => { loadHistory(); }, []);
  useEffect(() => {
    if (selected === null && levels.length) setSelected((levels.find((l) => l.recommended) ?? levels[0]).level);
  }, [levels.length]);

  if (!data) return html`<div class="page page-narrow"><${CatalogState} /></div>`;
  if (!levels.length)
    return html`<div class="page page-narrow"><h1 class="page-title">${t('Пресеты')}</h1>
      <${Empty} title=${t('В каталоге нет пресетов')} /></div>`;

  const level = levels.find((l) => l.level === selected) ?? levels[0];
  const plan = levelPlan(data, level.level);
  const toApply = plan.filter((e) => planAction(e, statuses) === 'apply' && !excluded.has(e.id));
  const running = run && !run.done;

  const start = (restorePoint) => {
    setPrompt(false);
    runLevel(level, restorePoint, new Set(excluded)).then((record) =>
      toast(...planNotice(record), tf('Уровень «{name}»', { name: t(record.name) })));
  };

  return html`<div class="page page-narrow" data-testid="page-presets">
    <${PageHeader} title=${t('Пресеты')} lede=${t('Готовые наборы твиков. Каждый следующий уровень включает предыдущие.')} />
    <div class="levels" role="radiogroup">
      ${levels.map((l) => {
        const p = levelPlan(data, l.level);
        const on = p.filter((e) => statuses[e.id] === 'on').length;
        return html`<button key=${l.level} role="radio" aria-checked=${l.level === level.level} data-testid="level" data-level=${l.level}
          class=${`level ${l.level === level.level ? 'active' : ''}`} onClick=${() => setSelected(l.level)}>
          <${LevelGlyph} level=${l} />
          ${l.recommended ? html`<span class="recommended"><${Badge} kind="accent">${t('Рекомендуем')}<//></span>` : null}
          <div class="name">${t(String(l.name ?? ''))}</div>
          <div class="sub">${t(String(l.subtitle ?? ''))}</div>
          <div class="aud">${t(String(l.audience ?? ''))}</div>
          <div class="stats"><span>${tf('твиков: {n}', { n: p.length })}</span><span>·</span><span>${tf('применено: {n}', { n: on })}</span></div>
          <${ProgressBar} value=${p.length ? on / p.length : 0} />
        </button>`;
      })}
    </div>
    ${run ? html`<${RunProgress} run=${run} />` : null}
    <div class="page-header" style=${{ marginTop: '28px', marginBottom: '0' }}>
      <div>
        <div class="section-title">${tf('Что изменит «{name}»', { name: t(String(level.name ?? '')) })}</div>
        ${level.effect ? html`<div class="section-note">${t(String(level.effect))}</div>` : null}
      </div>
      <${Button} kind="accent" icon="play" disabled=${running || !toApply.length} testid="run-level" onClick=${() => setPrompt(true)}>
        ${toApply.length ? tf('Применить уровень ({n})', { n: toApply.length }) : t('Всё уже применено')}<//>
    </div>
    <${Plan} data=${data} plan=${plan} statuses=${statuses} excluded=${excluded} onTick=${tick} locked=${running} />
    <div class="section-title">${t('Запуски уровней')}</div>
    <${History} history=${history} error=${historyError} />
    ${prompt ? html`<${RestorePrompt} title=${tf('Применить «{name}»', { name: t(String(level.name ?? '')) })} count=${toApply.length}
      onStart=${start} onClose=${() => setPrompt(false)} />` : null}
  </div>`;
}
