// The journal of tweak runs, newest first, with filters.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Badge, Button, Empty, InfoBar, ProgressBar, SearchBox, Segmented, StatusBadge } from '../components/controls.js';
import { isFailureLine } from '../state/runs.js';
import { reveal } from '../components/run_view.js';
import { PageHeader } from '../components/page_header.js';
import { tweakById } from '../state/catalog.js';
import { stamp } from '../lib/format.js';
import { t, tf, tweakText } from '../i18n.js';

const PAGE = 300;

function ok(entry) {
  return entry.code === 0 && entry.failed === 0;
}

function matches(entry, query, action, result) {
  if (action !== 'all' && entry.action !== action) return false;
  if (result === 'ok' && !ok(entry)) return false;
  if (result === 'failed' && ok(entry)) return false;
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const hay = `${entry.title}\n${entry.id}\n${entry.ts}\n${stamp(entry.ts)}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

// The journal keeps the title of the run's time; the loaded catalog may have it in another language.
function titleOf(entry) {
  const tweak = tweakById(entry.id);
  return tweak && tweak.title === entry.title ? tweakText(tweak, 'title') : entry.title;
}

function Entry({ entry }) {
  const [open, setOpen] = useState(false);
  return html`<div class="jrow" data-testid="journal-entry" data-id=${entry.id} data-action=${entry.action}>
    <div class="jrow-head" onClick=${() => setOpen(!open)}>
      <span class="ts" data-testid="journal-time" title=${entry.ts}>${stamp(entry.ts)}</span>
      <span class="t" title=${titleOf(entry)}>${titleOf(entry)}<small>${entry.id}</small></span>
      <span>${entry.action === 'revert' ? t('Откат') : t('Применение')}</span>
      <span><${StatusBadge} status=${entry.status} /></span>
      <span>${ok(entry)
        ? html`<${Badge} kind="on">${t('Успешно')}<//>`
        : html`<${Badge} kind="error" title=${tf('код {c}, строк с ошибками {f}', { c: entry.code, f: entry.failed })}>${t('Ошибка')}<//>`}</span>
      <button class="chevron" aria-expanded=${open} title=${open ? t('Свернуть') : t('Развернуть')}><svg viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.2"
        stroke-linecap="round" style=${{ transform: open ? 'rotate(180deg)' : 'none' }}><path d="M2 4.5l4 4 4-4" /></svg></button>
    </div>
    ${open ? html`<div class="jrow-body">
      <div class="facts">
        <span class="fact"><span class="k">${t('Код выхода')}:</span>${entry.code}</span>
        <span class="fact"><span class="k">${t('Строк с ошибками')}:</span>${entry.failed}</span>
        ${entry.version ? html`<span class="fact"><span class="k">${t('Версия')}:</span>${entry.version}</span>` : null}
        ${entry.backup ? html`<span class="fact"><span class="k">${t('Резервная копия')}:</span>
          <button class="link" onClick=${() => reveal(entry.backup)} title=${entry.backup}>${t('открыть папку')}</button></span>` : null}
      </div>
      <pre class="console" data-empty=${t('Сценарий ничего не вывел')}>${entry.output.map(
        (line) => html`<div class=${isFailureLine(line) ? 'fail' : ''}>${line || '\u00a0'}</div>`)}</pre>
    </div>` : null}
  </div>`;
}

export function JournalPage() {
  const [limit, setLimit] = useState(PAGE);
  const [state, setState] = useState({ loading: true, entries: [], error: null });
  const [query, setQuery] = useState('');
  const [action, setAction] = useState('all');
  const [result, setResult] = useState('all');
  const load = () => {
    setState((s) => ({ ...s, loading: true }));
    invoke('get_journal', { limit })
      .then((entries) => setState({ loading: false, entries: Array.isArray(entries) ? entries : [], error: null }))
      .catch((error) => setState({ loading: false, entries: [], error }));
  };
  useEffect(load, [limit]);
  const shown = state.entries.filter((e) => matches(e, query, action, result));
  return html`<div class="page" data-testid="page-journal">
    <${PageHeader} title=${t('Журнал')} lede=${t('Каждый запуск твика: когда, чем закончился, где резервная копия и что вывел сценарий.')}>
      <${Button} icon="refresh" onClick=${load} testid="journal-refresh">${t('Обновить')}<//>
    <//>
    <div class="toolbar filters" data-testid="journal-filters">
      <${SearchBox} value=${query} onInput=${setQuery} placeholder=${t('Найти запуск')} testid="journal-search" />
      <${Segmented} value=${action} onChange=${setAction} testid="journal-action" options=${[
        { value: 'all', label: t('Все действия') }, { value: 'apply', label: t('Применение') }, { value: 'revert', label: t('Откат') }]} />
      <${Segmented} value=${result} onChange=${setResult} testid="journal-result" options=${[
        { value: 'all', label: t('Любой итог') }, { value: 'ok', label: t('Успешные') }, { value: 'failed', label: t('С ошибками') }]} />
    </div>
    ${state.loading ? html`<${ProgressBar} />` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Журнал не прочитан')}>${state.error}<//>` : null}
    ${!state.loading && !state.error && !state.entries.length
      ? html`<${Empty} title=${t('Журнал пуст')}>${t('Здесь появится каждый запуск твика.')}<//>` : null}
    ${state.entries.length && !shown.length ? html`<${Empty} title=${t('Ничего не найдено')}>${t('Измените фильтры.')}<//>` : null}
    ${shown.length ? html`<div class="jhead"><span>${t('Когда')}</span><span>${t('Твик')}</span><span>${t('Действие')}</span>
      <span>${t('Состояние')}</span><span>${t('Итог')}</span><span /></div>` : null}
    <div>${shown.map((e, i) => html`<${Entry} key=${`${e.ts}-${e.id}-${i}`} entry=${e} />`)}</div>
    ${state.entries.length >= limit
      ? html`<div class="toolbar" style=${{ justifyContent: 'center', marginTop: '12px' }}>
          <${Button} onClick=${() => setLimit(limit + PAGE)}>${t('Показать ещё')}<//></div>` : null}
  </div>`;
}
