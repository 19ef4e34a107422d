// The settings' update section: channel, check, what the last check found with its pages, and
// in the installed edition the installer download, a setup file of the user's own, and restart.
import { sizeText } from '../lib/format.js';
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Button, InfoBar, ProgressBar, Segmented } from './controls.js';
import { Icon } from './icons.js';
import { dateTime, stamp } from '../lib/format.js';
import { toast } from '../state/app.js';
import {
  checkForUpdates, downloadUpdate, inspectInstaller, loadLastCheck, openSitePage, prepareInstaller, restartToUpdate,
  setChannel, updates,
} from '../state/updates.js';
import { t, tf } from '../i18n.js';


function checkedText(checked) {
  const text = dateTime(checked);
  return text === '—' ? checked : text;
}

const open = (kind) => openSitePage(kind).catch((error) => toast('error', error, t('Страница не открылась')));

function CheckResult({ info }) {
  const newer = info.cmp === 1;
  return html`<div class="card" data-testid="update-result">
    <div class="runbar-head">
      <${Icon} name=${newer ? 'rocket' : 'check'} />
      <span class="t" data-testid="update-verdict">${newer ? tf('Доступна версия {v}', { v: info.version }) : t('Установлена последняя версия')}</span>
      <${Button} icon="details" onClick=${() => open('notes')} testid="update-notes">${t('Что нового')}<//>
      <${Button} onClick=${() => open('download')} testid="update-download-page">${t('Страница загрузки')}<//>
    </div>
    <div class="kv" style=${{ marginTop: '12px' }}>
      <span class="k">${t('Версия на сайте')}</span><span class="v">${info.version}</span>
      <span class="k">${t('Эта версия')}</span><span class="v">${info.current}</span>
      ${info.date ? html`<span class="k">${t('Дата выпуска')}</span><span class="v">${stamp(info.date)}</span>` : null}
      ${info.size ? html`<span class="k">${t('Размер установщика')}</span><span class="v">${sizeText(info.size)}</span>` : null}
      <span class="k">${t('Проверено')}</span><span class="v" data-testid="update-checked">${checkedText(info.checked)}</span>
    </div>
  </div>`;
}

function JobState() {
  const { job, jobError, prepared } = useStore(updates);
  const restart = () => restartToUpdate().catch((error) => toast('error', error, t('Обновление не запустилось')));
  if (job) {
    const label = job.kind === 'download' ? t('Скачиваем установщик…') : t('Копируем установщик…');
    return html`<div class="card" data-testid="update-job">
      <div>${label} ${job.total ? tf('{done} из {total}', { done: sizeText(Number(job.done)), total: sizeText(Number(job.total)) }) : ''}</div>
      <${ProgressBar} value=${job.total ? job.done / job.total : undefined} />
    </div>`;
  }
  if (jobError) return html`<${InfoBar} severity="error" title=${t('Установщик не подготовлен')} testid="update-job-error">${jobError}<//>`;
  if (prepared)
    return html`<${InfoBar} severity="success" testid="update-ready"
      actions=${html`<${Button} kind="accent" icon="reboot" onClick=${restart} testid="update-restart">${t('Перезапустить и обновить')}<//>`}
      >${tf('Установщик версии {v} готов. Программа закроется, и начнётся установка.', { v: prepared })}<//>`;
  return null;
}

function OwnInstaller() {
  const { inspected, inspectError, job } = useStore(updates);
  const [path, setPath] = useState('');
  const browse = async () => {
    try {
      const chosen = await invoke('pick_path', { kind: 'open', filter: t('Установщик Quorvant') + '|*.exe' });
      if (typeof chosen === 'string' && chosen) {
        setPath(chosen);
        await inspectInstaller(chosen);
      }
    } catch (error) {
      toast('error', error, t('Окно выбора файла не открылось'));
    }
  };
  return html`<div class="card" data-testid="update-own-file">
    <div class="title">${t('Установщик из файла')}</div>
    <div class="desc">${t('Если установщик уже скачан, выберите его: программа проверит файл и подготовит обновление.')}</div>
    <div class="runbar-head" style=${{ marginTop: '8px' }}>
      <div class="textbox" style=${{ flex: 1 }}>
        <input value=${path} placeholder="Quorvant-X.Y.Z-Setup.exe" data-testid="update-file-path"
          onInput=${(e) => setPath(e.currentTarget.value)} onKeyDown=${(e) => { if (e.key === 'Enter' && path) inspectInstaller(path); }} />
      </div>
      <${Button} icon="folder" onClick=${browse} testid="update-file-browse">${t('Обзор…')}<//>
      <${Button} onClick=${() => inspectInstaller(path)} disabled=${!path} testid="update-file-inspect">${t('Проверить файл')}<//>
    </div>
    ${inspectError ? html`<${InfoBar} severity="error" testid="update-file-error">${inspectError}<//>` : null}
    ${inspected ? html`<${InfoBar} severity=${inspected.cmp === 1 ? 'success' : 'warning'} testid="update-file-info"
      actions=${html`<${Button} kind="accent" onClick=${prepareInstaller} disabled=${!!job} testid="update-file-prepare">${t('Подготовить')}<//>`}
      >${inspected.cmp === 1
        ? tf('{product} {version} — новее этой версии ({current}).', inspected)
        : tf('{product} {version} — не новее этой версии ({current}).', inspected)}<//>` : null}
  </div>`;
}

export function UpdateSection() {
  const { channel, info, checking, checkError, job } = useStore(updates);
  const [install, setInstall] = useState(null);
  useEffect(() => {
    loadLastCheck();
    invoke('install_info').then(setInstall, () => setInstall(null));
  }, []);
  // Offered unless the edition is known to be portable; the back end refuses there anyway.
  const installed = !(install && install.portable === true);
  // What a check of another channel found, or a check that has just failed, offers nothing.
  const shown = info && !checkError && info.channel === channel ? info : null;
  return html`<div class="cards" data-testid="updates">
    <div class="card card-row">
      <${Icon} name="refresh" class="icon" />
      <div class="text"><div class="title">${t('Обновления')}</div>
        <div class="desc">${t('Стабильный канал — проверенные выпуски, бета — раньше, но с риском ошибок.')}</div></div>
      <div class="end">
        <${Segmented} value=${channel} onChange=${setChannel} testid="update-channel" options=${[
          { value: 'stable', label: t('Стабильный') }, { value: 'beta', label: t('Бета') }]} />
        <${Button} kind="accent" onClick=${checkForUpdates} disabled=${checking} testid="update-check">${checking ? t('Проверяем…') : t('Проверить')}<//>
      </div>
    </div>
    ${checking ? html`<${ProgressBar} />` : null}
    ${checkError ? html`<${InfoBar} severity="error" title=${t('Проверка не удалась')} testid="update-check-error">${checkError}<//>` : null}
    ${shown ? html`<${CheckResult} info=${info} />` : null}
    ${installed && shown && info.cmp === 1
      ? html`<div class="card card-row"><div class="text"><div class="title">${tf('Обновить до {v}', { v: info.version })}</div>
          <div class="desc">${t('Установщик скачается, будет проверен по подписи и контрольной сумме и подготовлен к запуску.')}</div></div>
          <div class="end"><${Button} kind="accent" icon="export" onClick=${downloadUpdate} disabled=${!!job} testid="update-download">${t('Скачать')}<//></div></div>`
      : null}
    ${installed ? html`<${JobState} />` : null}
    ${installed ? html`<${OwnInstaller} />` : null}
  </div>`;
}
