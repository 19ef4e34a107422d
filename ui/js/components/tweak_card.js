// One tweak in a list: title, description and status; opened, its facts, options and runs.
import { html, useEffect, useRef, useState } from '../lib/html.js';
import { Badge, Button, InfoBar, StatusBadge, statusText } from './controls.js';
import { Icon } from './icons.js';
import { OptionForm } from './option_form.js';
import { RiskConfirm, isRisky } from './risk_confirm.js';
import { RunView, actionText, runNotice } from './run_view.js';
import { TweakDetails } from './tweak_details.js';
import { buildMismatch } from '../state/catalog.js';
import { fromOpts, initialValues, optionDefs, rememberValues, toOpts } from '../state/options.js';
import { runTweak, waitRun } from '../state/runs.js';
import { toast } from '../state/app.js';
import { t, tf, tweakText } from '../i18n.js';

// The collapsed card shows two lines of the description; a longer one is repeated in full.
const LONG_DESC = 110;
// The row's status mark: a coloured dot, nothing to tick (the row opens the card).
const STATE_DOT = ['on', 'off', 'partial', 'unknown'];
const RISK = { safe: 'Безопасно', caution: 'С осторожностью', expert: 'Для опытных' };
const WORKS = { yes: 'Работает', partial: 'Работает частично', no: 'Не работает', unknown: 'Не проверено' };
const OS = { all: 'Windows 10 и 11', win10: 'Windows 10', win11: 'Windows 11' };
const COMPAT_KEYS = [
  ['w10', 'Windows 10'],
  ['w11_23h2', '11 23H2'],
  ['w11_24h2', '11 24H2'],
  ['w11_25h2', '11 25H2'],
  ['w11_26h2', '11 26H2'],
];
const COMPAT_VALUES = { yes: 'работает', partial: 'частично', no: 'не работает', na: 'неприменимо', unknown: 'неизвестно' };

export function riskLabel(risk) {
  return RISK[risk] ? t(RISK[risk]) : null;
}

function Facts({ tweak }) {
  const facts = [];
  if (RISK[tweak.risk]) facts.push([t('Риск'), t(RISK[tweak.risk])]);
  if (WORKS[tweak.works]) facts.push([t('Действует'), t(WORKS[tweak.works])]);
  if (OS[tweak.os]) facts.push([t('Система'), t(OS[tweak.os])]);
  if (typeof tweak.minBuild === 'number' || typeof tweak.maxBuild === 'number')
    facts.push([t('Сборки'), `${tweak.minBuild ?? '…'} – ${tweak.maxBuild ?? '…'}`]);
  facts.push([t('Вид'), tweak.format === 'reg' ? t('файл реестра') : t('пакетный файл')]);
  return html`<div class="facts">${facts.map(([k, v]) => html`<span class="fact"><span class="k">${k}:</span>${v}</span>`)}</div>`;
}

function Compat({ compat }) {
  if (!compat || typeof compat !== 'object') return null;
  const known = COMPAT_KEYS.filter(([key]) => typeof compat[key] === 'string');
  if (!known.length) return null;
  return html`<div class="compat" data-testid="compat">
    ${known.map(([key, name]) => {
      const v = compat[key];
      return html`<span class=${`c ${v}`} title=${t(COMPAT_VALUES[v] ?? v)}><i />${name}: ${t(COMPAT_VALUES[v] ?? v)}</span>`;
    })}
  </div>`;
}

function Hints({ tweak }) {
  const hints = [];
  if (tweak.reboot) hints.push(['reboot', t('Нужна перезагрузка после изменения')]);
  if (tweak.applyInteractive) hints.push(['console', t('При применении откроется окно консоли: твику нужен ваш ввод')]);
  if (tweak.revertInteractive) hints.push(['console', t('При откате откроется окно консоли')]);
  if (!tweak.hasRevert) hints.push(['undo', t('Отката нет: вернуть можно только из резервной копии реестра')]);
  if (!hints.length) return null;
  return html`<div class="hints">${hints.map(([icon, text]) => html`<span class="hint-chip"><${Icon} name=${icon} />${text}</span>`)}</div>`;
}

// The button a collapsed card offers: apply when not applied, revert when applied.
function primaryAction(tweak, status) {
  if (status === 'on') return tweak.hasRevert ? 'revert' : null;
  return 'apply';
}

// A card in the helper's view of the owner's PC: a check box for the selection, and the options
// saved there instead of run here.
function RemotePick({ tweak, remote }) {
  return html`<input type="checkbox" class="tweak-pick" data-testid="tweak-pick" checked=${remote.picked.has(tweak.id)}
    aria-label=${t('Выбрать')} onClick=${(e) => e.stopPropagation()} onChange=${(e) => remote.onPick(tweak.id, e.currentTarget.checked)} />`;
}

export function TweakCard({ tweak, status, run, build, open, onToggle, remote = null }) {
  const [values, setValues] = useState(() => (remote ? fromOpts(tweak, remote.options?.[tweak.id]) : initialValues(tweak)));
  const [details, setDetails] = useState(false);
  const [asking, setAsking] = useState(false);
  const started = useRef(null); // the id of the last run started from this card
  const runBox = useRef(null);
  const running = remote ? remote.busy : run && run.state !== 'done';
  const mismatch = buildMismatch(tweak, build);
  const hasOptions = optionDefs(tweak).length > 0;

  const launch = async (action) => {
    setAsking(false);
    if (remote) {
      remote.onRun(tweak, action);
      return;
    }
    rememberValues(tweak, values);
    try {
      const runId = await runTweak(tweak.id, action, hasOptions ? toOpts(tweak, values) : null);
      started.current = runId;
      waitRun(runId).then((done) => toast(...runNotice(done, tweak)));
    } catch (error) {
      toast('error', error, tf('{a}: не удалось запустить', { a: actionText(action) }));
    }
  };
  // A risky tweak is applied only after the user said yes; a revert goes back to the default.
  const start = (action) => (action === 'apply' && isRisky(tweak) ? setAsking(true) : launch(action));

  // A run started here is followed where the user looks: the opened card shows it.
  useEffect(() => {
    if (open && run && run.runId === started.current) runBox.current?.scrollIntoView({ block: 'nearest' });
  }, [open, run?.runId, run?.state]);

  const primary = primaryAction(tweak, status);
  const stop = (e) => e.stopPropagation();
  const desc = tweakText(tweak, 'desc');
  const why = tweakText(tweak, 'why');
  const note = tweakText(tweak, 'note');

  return html`<div class=${`tweak ${open ? 'open' : ''}`} data-testid="tweak" data-id=${tweak.id} data-status=${status ?? 'unknown'}>
    <div class="tweak-head" onClick=${onToggle}>
      ${remote ? html`<${RemotePick} tweak=${tweak} remote=${remote} />` : null}
      <span class=${`state-dot ${STATE_DOT.includes(status) ? status : 'unknown'}`} role="img" aria-label=${statusText(status)}
        title=${statusText(status)} data-testid="state-dot" />
      <div class="tweak-text">
        <div class="tweak-title">
          <span class="t">${tweakText(tweak, 'title')}</span>
          ${tweak.popular ? html`<${Icon} name="star" class="star" title=${t('Популярный')} />` : null}
          ${tweak.risk === 'caution' ? html`<${Badge} kind="caution">${t(RISK.caution)}<//>` : null}
          ${tweak.risk === 'expert' ? html`<${Badge} kind="expert">${t(RISK.expert)}<//>` : null}
        </div>
        <div class="tweak-desc">${desc}</div>
      </div>
      <div class="tweak-end" onClick=${stop}>
        <${StatusBadge} status=${status} running=${running} />
        ${primary
          ? html`<${Button} kind=${primary === 'apply' ? 'accent' : ''} disabled=${running} testid=${`${primary}-${tweak.id}`}
              onClick=${() => start(primary)}>${primary === 'apply' ? t('Применить') : t('Откатить')}<//>`
          : null}
        <button class="chevron" onClick=${onToggle} aria-expanded=${open} title=${open ? t('Свернуть') : t('Развернуть')}>
          <svg viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.2" stroke-linecap="round"><path d="M2 4.5l4 4 4-4" /></svg>
        </button>
      </div>
    </div>
    ${open ? html`<div class="tweak-body">
      ${desc && desc.length > LONG_DESC ? html`<div class="selectable">${desc}</div>` : null}
      ${why ? html`<div class="why selectable"><b>${t('Зачем:')}</b> ${why}</div>` : null}
      ${note ? html`<${InfoBar} severity="info">${note}<//>` : null}
      ${mismatch ? html`<${InfoBar} severity="warning" title=${t('Не для этой системы')}>${tf(...mismatch)}<//>` : null}
      <${Facts} tweak=${tweak} />
      <${Compat} compat=${tweak.compat} />
      <${Hints} tweak=${tweak} />
      <${OptionForm} tweak=${tweak} values=${values} onChange=${setValues} />
      <div class="tweak-actions">
        <${Button} kind="accent" icon="play" disabled=${running} testid="apply" onClick=${() => start('apply')}>${t('Применить')}<//>
        ${tweak.hasRevert ? html`<${Button} icon="undo" disabled=${running} testid="revert" onClick=${() => start('revert')}>${t('Откатить')}<//>` : null}
        ${remote && hasOptions
          ? html`<${Button} disabled=${running} testid="remote-options-save" onClick=${() => remote.onSaveOptions(tweak, toOpts(tweak, values))}>
              ${t('Сохранить настройки на ПК владельца')}<//>`
          : null}
        <span class="grow" />
        <${Button} kind="subtle" icon="details" testid="details" onClick=${() => setDetails(true)}>${t('Проверки и сценарий')}<//>
      </div>
      ${run ? html`<div ref=${runBox} data-testid="card-run">
        <div class="section-title">${actionText(run.action)} · ${run.state === 'done' ? t('последний запуск') : t('идёт сейчас')}</div>
        <${RunView} run=${run} maxLines=${200} />
      </div>` : null}
    </div>` : null}
    ${details ? html`<${TweakDetails} tweak=${tweak} onClose=${() => setDetails(false)} />` : null}
    ${asking ? html`<${RiskConfirm} tweak=${tweak} onConfirm=${() => launch('apply')} onCancel=${() => setAsking(false)} />` : null}
  </div>`;
}
