// One tweak run: its state, its output lines, its result and the backup folder.
import { html, useEffect, useRef } from '../lib/html.js';
import { CONNECTION_LOST, invoke } from '../api.js';
import { Badge, InfoBar, ProgressBar, ProgressRing } from './controls.js';
import { Icon } from './icons.js';
import { NO_UNDO_TEXT, isFailureLine, runSucceeded } from '../state/runs.js';
import { toast } from '../state/app.js';
import { tweakById } from '../state/catalog.js';
import { t, tf, tweakText } from '../i18n.js';

export function reveal(path) {
  invoke('reveal', { path }).catch((error) => toast('error', error, t('Не удалось открыть папку')));
}

export function actionText(action) {
  return action === 'revert' ? t('Откат') : t('Применение');
}

export function RunState({ run }) {
  if (run.state === 'queued') return html`<${Badge} kind="running"><${ProgressRing} />${t('В очереди')}<//>`;
  if (run.state === 'started') return html`<${Badge} kind="running"><${ProgressRing} />${t('Выполняется')}<//>`;
  if (runSucceeded(run)) return html`<${Badge} kind="on">${t('Готово')}<//>`;
  return html`<${Badge} kind="error">${t('Ошибка')}<//>`;
}

function Console({ lines, max }) {
  const box = useRef(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines.length]);
  const shown = max ? lines.slice(-max) : lines;
  return html`<pre class="console" ref=${box} data-testid="run-output" data-empty=${t('Вывода пока нет')}>${shown.map(
    (line) => html`<div class=${isFailureLine(line) ? 'fail' : ''}>${line || '\u00a0'}</div>`,
  )}</pre>`;
}

// What a finished run came to, in one sentence; a run the journal lacks says so after it.
function outcomeText(run) {
  const said = resultText(run);
  return run.journal ? `${said} ${run.journal}. ${t(NO_UNDO_TEXT)}` : said;
}

// Clean, but not in the journal: it worked and cannot be undone from the history.
function severityOf(run) {
  if (!runSucceeded(run)) return 'error';
  return run.journal || needsReboot(run) ? 'warning' : 'success';
}

function resultText(run) {
  if (run.lost) return t(CONNECTION_LOST);
  if (!runSucceeded(run))
    return tf('Сценарий завершился с кодом {code}, строк с ошибками: {failed}. Состояние твика: {s}.',
      { code: run.code, failed: run.failed, s: statusWord(run.status) });
  const explorer = run.lines.some((l) => l.startsWith('Перезапуск Проводника'));
  return `${tf('Готово. Состояние твика: {s}.', { s: statusWord(run.status) })}${explorer ? ` ${t('Проводник перезапущен.')}` : ''}`;
}

const REBOOT_TEXT = 'Изменение вступит в силу после перезагрузки компьютера.';

// A tweak marked as needing a restart says so after a clean run.
function needsReboot(run) {
  return runSucceeded(run) && tweakById(run.id)?.reboot === true;
}

// The short notice of a finished run: [severity, text, title] for toast().
export function runNotice(run, tweak) {
  const text = needsReboot(run) ? `${outcomeText(run)} ${t(REBOOT_TEXT)}` : outcomeText(run);
  return [severityOf(run), text,
    `${actionText(run.action)}: ${tweakText(tweak, 'title')}`];
}

export function RunResult({ run }) {
  if (run.state !== 'done') return null;
  return html`<div class="run-result">
    <${InfoBar} severity=${severityOf(run)} testid="run-result">${outcomeText(run)}<//>
    ${needsReboot(run) ? html`<${InfoBar} severity="warning" title=${t('Нужна перезагрузка')} testid="run-reboot">${t(REBOOT_TEXT)}<//>` : null}
    ${run.backup
      ? html`<div class="run-meta"><${Icon} name="folder" class="hint-icon" />
          <span>${t('Резервная копия реестра:')}</span>
          <button class="link" data-testid="backup-link" onClick=${() => reveal(run.backup)} title=${run.backup}>${t('открыть папку')}</button>
        </div>`
      : null}
  </div>`;
}

const STATUS_WORDS = { on: 'применён', off: 'не применён', partial: 'применён частично', unknown: 'не определено' };
function statusWord(status) {
  return t(STATUS_WORDS[status] ?? STATUS_WORDS.unknown);
}

export function RunView({ run, maxLines = 0, compact }) {
  return html`<div class="run-inline" data-testid="run-view" data-run-id=${run.runId} data-state=${run.state}>
    ${run.state !== 'done' ? html`<${ProgressBar} />` : null}
    ${compact && run.lines.length === 0 ? null : html`<${Console} lines=${run.lines} max=${maxLines} />`}
    <${RunResult} run=${run} />
  </div>`;
}
