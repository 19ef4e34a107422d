// Settings: theme, language, keep-in-tray, updates, and what the program knows about itself.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Button, InfoBar, Segmented, Select, Toggle } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { reveal } from '../components/run_view.js';
import { UpdateSection } from '../components/update_section.js';
import { InstallSection } from '../components/install_section.js';
import { PageHeader } from '../components/page_header.js';
import { app, setTheme, toast } from '../state/app.js';
import { catalog, loadCatalog } from '../state/catalog.js';
import { restorePointPreference, setRestorePointPreference } from '../state/owner_bridge.js';
import { LANGUAGES, availableLanguages, i18n, setLanguage, t, tf } from '../i18n.js';

const VERSION = '0.6.54';

// Calls a command once; the row that needs it shows only when it answered.
function useCommand(name, args = {}) {
  const [state, setState] = useState({ done: false });
  useEffect(() => {
    invoke(name, args).then((value) => setState({ done: true, value }), (error) => setState({ done: true, error }));
  }, []);
  return [state, setState];
}

function Row({ icon, title, desc, children, testid }) {
  return html`<div class="card card-row" data-testid=${testid}>
    <${Icon} name=${icon} class="icon" />
    <div class="text"><div class="title">${title}</div>${desc ? html`<div class="desc">${desc}</div>` : null}</div>
    <div class="end">${children}</div>
  </div>`;
}

function TrayRow() {
  const [tray, setTray] = useCommand('tray_get');
  if (!tray.done || tray.error !== undefined) return null;
  const change = async (on) => {
    setTray({ done: true, value: on });
    try {
      await invoke('tray_set', { on });
    } catch (error) {
      toast('error', error, t('Настройка не сохранилась'));
    }
  };
  return html`<${Row} icon="tray" title=${t('Сворачивать в трей при закрытии')}
    desc=${t('Крестик прячет окно, программа остаётся в области уведомлений. Выйти — через меню значка.')} testid="tray-row">
    <${Toggle} checked=${tray.value === true} onChange=${change} label=${t('Сворачивать в трей')} testid="tray-toggle" />
  <//>`;
}

function About() {
  const data = useStore(catalog, (s) => s.data);
  const [install] = useCommand('install_info');
  const [dataDir] = useCommand('data_dir');
  const [system] = useCommand('system_info');
  const relaunch = () => invoke('relaunch_as_admin').catch((error) => toast('error', error, t('Перезапуск не удался')));
  const rows = [];
  if (system.value) rows.push([t('Система'), system.value]);
  if (install.value) {
    rows.push([t('Версия'), install.value.portable ? t('портативная') : t('установленная')]);
    if (install.value.installed) rows.push([t('Установленная копия'), install.value.installed]);
  }
  if (data) {
    rows.push([t('Права'), data.elevated ? t('администратор') : t('обычный пользователь')]);
    rows.push([t('Каталог твиков'), tf('версия {v}', { v: data.version })]);
    rows.push([t('Папка каталога'), data.root]);
    if (data.build) rows.push([t('Сборка Windows'), String(data.build)]);
  }
  if (typeof dataDir.value === 'string') rows.push([t('Папка данных'), dataDir.value]);
  return html`<div class="card" data-testid="about">
    <div class="runbar-head">
      <img class="titlebar-icon" src="img/icon.svg" alt="" />
      <span class="t">Quorvant ${VERSION}</span>
      ${typeof dataDir.value === 'string' ? html`<${Button} icon="folder" onClick=${() => reveal(dataDir.value)}>${t('Папка данных')}<//>` : null}
      ${data && !data.elevated ? html`<${Button} onClick=${relaunch} testid="relaunch-admin">${t('Перезапустить от администратора')}<//>` : null}
    </div>
    <div class="kv" style=${{ marginTop: '12px' }}>${rows.map(([k, v]) => html`<span class="k">${k}</span><span class="v">${v}</span>`)}</div>
  </div>`;
}

// Whether a helper's session always makes a restore point before its first change, or the owner
// decides each time in the request to connect.
function RemoteRestoreRow() {
  const [value, setValue] = useState(restorePointPreference());
  const change = (next) => {
    setRestorePointPreference(next);
    setValue(restorePointPreference());
  };
  return html`<${Row} icon="restore" title=${t('Точка восстановления перед удалённой помощью')}
    desc=${t('Создавать ли точку восстановления перед первым изменением, которое делает помощник.')} testid="remote-restore-row">
    <${Segmented} value=${value} onChange=${change} testid="remote-restore"
      options=${[{ value: 'ask', label: t('Спрашивать') }, { value: 'always', label: t('Всегда') }]} />
  <//>`;
}

export function SettingsPage() {
  const theme = useStore(app, (s) => s.theme);
  const { lang, missing } = useStore(i18n);
  const [languages, setLanguages] = useState(LANGUAGES.filter((l) => l.code === 'ru'));
  useEffect(() => { availableLanguages().then(setLanguages); }, []);
  const change = async (code) => {
    await setLanguage(code);
    await loadCatalogIfNeeded();
  };
  return html`<div class="page page-narrow" data-testid="page-settings">
    <${PageHeader} title=${t('Настройки')} lede=${t('Вид, язык, обновления и установка программы.')} />
    <div class="section-title">${t('Внешний вид')}</div>
    <div class="cards">
      <${Row} icon="theme" title=${t('Тема')} desc=${t('Как в системе, тёмная или светлая')} testid="theme-row">
        <${Segmented} value=${theme} onChange=${setTheme} testid="theme" options=${[
          { value: 'system', label: t('Как в системе') }, { value: 'dark', label: t('Тёмная') }, { value: 'light', label: t('Светлая') }]} />
      <//>
      <${Row} icon="globe" title=${t('Язык')} desc=${t('Язык твиков и подписей. Чего нет в переводе, останется по-русски.')} testid="language-row">
        <${Select} value=${lang} onChange=${change} label=${t('Язык')} testid="language"
          options=${languages.map((l) => ({ value: l.code, label: l.name }))} />
      <//>
    </div>
    ${missing ? html`<${InfoBar} severity="warning" testid="language-missing">${tf('Перевода «{lang}» нет — показываем по-русски.', { lang: LANGUAGES.find((l) => l.code === missing)?.name ?? missing })}<//>` : null}
    <div class="section-title">${t('Окно')}</div>
    <div class="cards"><${TrayRow} /></div>
    <div class="section-title">${t('Удалённая помощь')}</div>
    <div class="cards"><${RemoteRestoreRow} /></div>
    <div class="section-title">${t('Обновления')}</div>
    <${UpdateSection} />
    <div class="section-title">${t('Установка и удаление')}</div>
    <${InstallSection} />
    <div class="section-title">${t('О программе')}</div>
    <${About} />
  </div>`;
}

// Translations of tweak texts need the catalog; nothing to reload when it is there.
async function loadCatalogIfNeeded() {
  if (!catalog.get().data && !catalog.get().loading) await loadCatalog();
}
