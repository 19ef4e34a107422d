// One deployment job: its step (n of N), transfer progress, warnings, ITEM rows, plain
// lines, and the done or fail text; a cancel button where the kind has a cancel command.
import { html, useEffect, useRef } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, InfoBar, ProgressBar } from './controls.js';
import { JOB_KINDS, cancelJob, jobStore } from '../state/jobs.js';
import { toast } from '../state/app.js';
import { cleanKindWord, cleanPhaseWord, localeWord } from '../lib/words.js';
import { MIB, bytesOf, sizeText } from '../lib/format.js';
import { t, tf } from '../i18n.js';

// A line that names a language by its tag ("Язык образа: ru-ru") names it in words.
const LOCALE_LINE = /^(.*: )([A-Za-z]{2}-[A-Za-z]{2,4})$/;

function lineText(line) {
  const m = LOCALE_LINE.exec(line);
  if (!m || localeWord(m[2]) === m[2].toLowerCase()) return line;
  return m[1] + localeWord(m[2]);
}

function Step({ step }) {
  if (!step) return null;
  return html`<div class="job-step" data-testid="job-step">
    ${step.total > 0 ? html`<b>${tf('Шаг {n} из {total}', { n: step.n, total: step.total })}</b> ` : null}
    <span>${step.text}</span>
  </div>`;
}

function Progress({ progress, running }) {
  if (!progress) return running ? html`<${ProgressBar} />` : null;
  return html`<div class="job-progress" data-testid="job-progress">
    <${ProgressBar} value=${progress.pct / 100} />
    <span class="hint">${progress.totalMb > 0
      ? tf('{pct}% · {done} из {total}', { pct: progress.pct, done: sizeText(bytesOf(progress.doneMb ?? 0, MIB)), total: sizeText(bytesOf(progress.totalMb, MIB)) })
      : tf('{pct}%', { pct: progress.pct })}</span>
  </div>`;
}

function Items({ items }) {
  if (!items.length) return null;
  return html`<table class="job-items" data-testid="job-items">
    <thead><tr><th>${t('Этап')}</th><th>${t('Что')}</th><th>${t('Имя')}</th><th>${t('Подробности')}</th><th>${t('Итог')}</th></tr></thead>
    <tbody>${items.map((item) => {
      const row = item && typeof item === 'object' ? item : { detail: JSON.stringify(item) };
      return html`<tr class=${row.ok === false ? 'fail' : ''}>
        <td>${t(String(cleanPhaseWord(row.phase) ?? ''))}</td><td>${t(String(cleanKindWord(row.kind) ?? ''))}</td><td>${String(row.name ?? '')}</td>
        <td class="selectable">${String(row.detail ?? '')}</td><td>${row.ok === false ? t('ошибка') : row.ok === true ? t('да') : ''}</td>
      </tr>`;
    })}</tbody>
  </table>`;
}

function Lines({ lines }) {
  const box = useRef(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines.length]);
  if (!lines.length) return null;
  return html`<pre class="console" ref=${box} data-testid="job-lines">${lines.map((line) => html`<div>${lineText(line) || '\u00a0'}</div>`)}</pre>`;
}

// `kind`: driver | iso | image | usb. `children` go below the result (a section's own follow-up).
export function JobView({ kind, title, children }) {
  const job = useStore(jobStore(kind));
  if (job.state === 'idle') return null;
  const running = job.state === 'running';
  const canCancel = running && JOB_KINDS[kind].cancel;
  const cancel = () => cancelJob(kind).catch((error) => toast('error', error, t('Не удалось остановить')));
  return html`<div class="job-view run-inline" data-testid="job-view" data-kind=${kind} data-state=${job.state}>
    ${title ? html`<div class="job-title"><b>${title}</b></div>` : null}
    <${Step} step=${job.step} />
    ${running ? html`<${Progress} progress=${job.progress} running=${running} />` : null}
    ${job.warnings.map((w) => html`<${InfoBar} severity="warning" testid="job-warning">${w}<//>`)}
    <${Items} items=${job.items} />
    <${Lines} lines=${job.lines} />
    ${job.result?.kind === 'done'
      ? html`<${InfoBar} severity="success" testid="job-result" title=${t('Готово')}>${job.result.text ? html`<div class="selectable">${job.result.text}</div>` : null}<//>`
      : null}
    ${job.result?.kind === 'fail' ? html`<${InfoBar} severity="error" testid="job-result" title=${t('Не получилось')}>${job.result.text}<//>` : null}
    ${canCancel ? html`<div class="job-actions"><${Button} icon="close" testid="job-cancel" onClick=${cancel}>${t('Остановить')}<//></div>` : null}
    ${children}
  </div>`;
}
