// The detail view of one tweak: the checks that decide its status and its apply script.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, Dialog, InfoBar, ProgressRing } from './controls.js';
import { t, tf, tweakText } from '../i18n.js';

const START_TYPES = { 0: 'загрузка', 1: 'система', 2: 'автоматически', 3: 'вручную', 4: 'отключена' };

function listText(value) {
  return Array.isArray(value) ? value.map(String).join(', ') : '';
}

function dataText(value) {
  return value === undefined ? '' : JSON.stringify(value);
}

// [kind label, subject, expectation] of one check, all plain texts.
export function describeCheck(check) {
  const key = `${check.h ?? ''}\\${check.k ?? ''}`;
  switch (check.op) {
    case 'set':
      return [t('Значение реестра'), `${key} → ${check.v === '' ? t('(по умолчанию)') : check.v}`,
        tf('равно {d} ({type})', { d: dataText(check.d), type: check.t })];
    case 'delv':
      return [t('Значение реестра'), `${key} → ${check.v === '' ? t('(по умолчанию)') : check.v}`, t('отсутствует')];
    case 'delk':
      return [t('Раздел реестра'), key, t('отсутствует')];
    case 'svc':
      return [t('Служба'), String(check.name ?? ''), tf('тип запуска: {s}', { s: t(START_TYPES[check.start] ?? String(check.start)) })];
    case 'task':
      return [t('Задание планировщика'), String(check.path ?? ''), check.enabled ? t('включено') : t('отключено')];
    case 'appx':
      return [t('Приложение'), listText(check.names), check.present ? t('установлено') : t('удалено')];
    case 'feature':
      return [t('Компонент Windows'), listText(check.names), check.enabled ? t('включён') : t('отключён')];
    case 'cap':
      return [t('Возможность Windows'), listText(check.like), check.present ? t('установлена') : t('удалена')];
    default:
      return [String(check.op ?? '?'), '', ''];
  }
}

export function TweakDetails({ tweak, onClose }) {
  const [state, setState] = useState({ loading: true, error: null, details: null });
  useEffect(() => {
    invoke('tweak_details', { id: tweak.id })
      .then((details) => setState({ loading: false, error: null, details }))
      .catch((error) => setState({ loading: false, error, details: null }));
  }, [tweak.id]);
  const d = state.details;
  return html`<${Dialog} title=${tweakText(tweak, 'title')} wide onClose=${onClose} testid="tweak-details"
    footer=${html`<${Button} kind="accent" onClick=${onClose}>${t('Закрыть')}<//>`}>
    <div class="kv">
      <span class="k">${t('Идентификатор')}</span><span class="v">${tweak.id}</span>
      <span class="k">${t('Файл применения')}</span><span class="v">${tweak.applyPath}</span>
      <span class="k">${t('Вид сценария')}</span><span class="v">${tweak.format === 'reg' ? t('Файл реестра') : t('Пакетный файл')}</span>
    </div>
    ${state.loading ? html`<div class="loading" data-testid="details-loading"><${ProgressRing} />${t('Загружаем проверки и сценарий…')}</div>` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Не удалось открыть')}>${state.error}<//>` : null}
    ${d ? html`
      <div class="section-title">${tf('Проверки ({n})', { n: d.checks.length })}</div>
      ${d.checks.length
        ? html`<table class="checks-table" data-testid="details-checks">
            <thead><tr><th>${t('Что')}</th><th>${t('Где')}</th><th>${t('Ожидается')}</th></tr></thead>
            <tbody>${d.checks.map((c) => {
              const [kind, subject, expect] = describeCheck(c);
              return html`<tr><td>${kind}</td><td><code class="selectable">${subject}</code></td><td>${expect}</td></tr>`;
            })}</tbody>
          </table>`
        : html`<div class="tag">${t('У твика нет проверок: его состояние не определить.')}</div>`}
      <div class="section-title">${t('Сценарий применения')}</div>
      <pre class="console" data-testid="details-script" data-empty=${t('(пусто)')}>${d.script}</pre>
    ` : null}
  <//>`;
}
