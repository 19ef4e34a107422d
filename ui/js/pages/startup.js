// Startup: the programs Windows starts at logon (Run keys and Startup folders), switched through
// their approval values, and the services that start with the system, switched to manual start
// and back.
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Badge, Button, Empty, InfoBar, ProgressBar, Toggle } from '../components/controls.js';
import { PageHeader } from '../components/page_header.js';
import { t, tf } from '../i18n.js';

const SOURCES = {
  user: 'Реестр, текущий пользователь',
  machine: 'Реестр, все пользователи',
  machine32: 'Реестр, все пользователи (32-бит)',
  'folder-user': 'Папка автозагрузки пользователя',
  'folder-common': 'Общая папка автозагрузки',
};

const START_MODES = {
  auto: 'Автоматически',
  'delayed-auto': 'Автоматически (отложенный запуск)',
  manual: 'Вручную',
  disabled: 'Отключена',
  other: 'Другое',
};

function useList(command) {
  const [state, setState] = useState({ loading: true, items: [] });
  const load = () => {
    setState((s) => ({ ...s, loading: true }));
    invoke(command)
      .then((items) => setState({ loading: false, items }))
      .catch((error) => setState({ loading: false, items: [], error }));
  };
  useEffect(load, []);
  return [state, load];
}

// The command as its Run value holds it: the list gives a quoted program path followed by
// arguments without its opening quote ("C:\\App\\app.exe\" --tray"), which is put back.
export function commandText(command) {
  const text = String(command ?? '');
  const quotes = text.split('"').length - 1;
  return quotes % 2 === 1 && !text.startsWith('"') ? `"${text}` : text;
}

function ProgramRow({ item, error, onSwitch }) {
  return html`<div class="card card-row startup-row" data-testid="startup-program" data-id=${item.id}>
    <div class="text">
      <div class="title">${item.name}</div>
      <div class="desc selectable" data-testid="startup-command">${commandText(item.command)}</div>
      <div class="desc">${t(SOURCES[item.source] ?? item.source)}</div>
      ${error ? html`<div class="desc error-text" data-testid="startup-error">${error}</div>` : null}
    </div>
    <div class="end"><${Toggle} checked=${item.enabled} label=${item.name} onChange=${(on) => onSwitch(item, on)} testid="startup-toggle" /></div>
  </div>`;
}

function StartupPrograms() {
  const [list, load] = useList('startup_programs');
  const [errors, setErrors] = useState({});
  const switchItem = async (item, enabled) => {
    try {
      await invoke('startup_set_program', { id: item.id, enabled });
      setErrors(({ [item.id]: _, ...rest }) => rest);
    } catch (error) {
      setErrors((e) => ({ ...e, [item.id]: tf('Не удалось переключить: {error}', { error }) }));
    }
    load();
  };
  return html`<section class="startup-section" data-testid="startup-programs">
    <h2 class="section-title">${t('Программы')}</h2>
    <p class="page-lede">${t('Для пунктов «все пользователи» и общей папки нужны права администратора.')}</p>
    ${list.error ? html`<${InfoBar} severity="error" title=${t('Список автозагрузки не получен')}>${list.error}<//>` : null}
    ${list.loading && !list.items.length ? html`<div class="card"><${ProgressBar} /></div>`
      : !list.items.length ? html`<${Empty} title=${t('Программ в автозагрузке нет')} />`
      : html`<div class="cards">${list.items.map((item) => html`<${ProgramRow} key=${item.id} item=${item}
          error=${errors[item.id]} onSwitch=${switchItem} />`)}</div>`}
  </section>`;
}

function ServiceRow({ row, busy, error, onSwitch }) {
  const manual = row.start === 'manual' || row.start === 'disabled';
  return html`<div class="card card-row startup-row" data-testid="startup-service" data-name=${row.name}>
    <div class="text">
      <div class="title">${row.display}
        ${row.system ? html` <${Badge} kind="off">${t('Windows')}<//>` : null}
        ${row.protected ? html` <${Badge} kind="partial" title=${t('Эта служба нужна для работы Windows')}>${t('Защищена')}<//>` : null}
        ${row.changed ? html` <${Badge} kind="running">${t('Изменена')}<//>` : null}</div>
      <div class="desc">${row.name} · ${t(START_MODES[row.start] ?? row.start)} · ${row.running ? t('работает') : t('остановлена')}</div>
      ${row.protected ? html`<div class="desc">${t('Эта служба нужна для работы Windows, её запуск не меняется.')}</div>` : null}
      ${error ? html`<div class="desc error-text" data-testid="service-error">${error}</div>` : null}
    </div>
    <div class="end"><${Toggle} checked=${!manual} disabled=${row.protected || busy} label=${row.display}
      onText="Автоматически" offText="Вручную" onChange=${(on) => onSwitch(row, !on)} testid="service-toggle" /></div>
  </div>`;
}

function StartupServices() {
  const [list, load] = useList('startup_services');
  const [hideWindows, setHideWindows] = useState(true);
  const [busy, setBusy] = useState({});
  const [errors, setErrors] = useState({});
  const shown = useMemo(() => list.items.filter((r) => !hideWindows || !r.system || r.changed), [list.items, hideWindows]);
  const switchService = async (row, manual) => {
    setBusy((b) => ({ ...b, [row.name]: true }));
    try {
      await invoke('startup_set_service', { name: row.name, manual });
      setErrors(({ [row.name]: _, ...rest }) => rest);
    } catch (error) {
      setErrors((e) => ({ ...e, [row.name]: String(error) }));
    } finally {
      setBusy(({ [row.name]: _, ...rest }) => rest);
      load();
    }
  };
  return html`<section class="startup-section" data-testid="startup-services">
    <div class="section-head">
      <h2 class="section-title">${t('Службы')}</h2>
      <${Toggle} checked=${hideWindows} onChange=${setHideWindows} label=${t('Скрыть службы Windows')}
        onText="Службы Windows скрыты" offText="Службы Windows показаны" testid="hide-windows-services" />
    </div>
    ${list.error ? html`<${InfoBar} severity="error" title=${t('Список служб не получен')}>${list.error}<//>` : null}
    ${list.loading && !list.items.length ? html`<div class="card"><${ProgressBar} /></div>`
      : !shown.length ? html`<${Empty} title=${t('Служб нет')} />`
      : html`<div class="cards">${shown.map((row) => html`<${ServiceRow} key=${row.name} row=${row} busy=${!!busy[row.name]}
          error=${errors[row.name]} onSwitch=${switchService} />`)}</div>`}
  </section>`;
}

export function StartupPage() {
  return html`<div class="page" data-testid="page-startup">
    <${PageHeader} title=${t('Автозагрузка')} lede=${t('Что запускается вместе с Windows. Выключение ничего не удаляет: пункт можно включить снова.')} />
    <${StartupPrograms} />
    <${StartupServices} />
  </div>`;
}
