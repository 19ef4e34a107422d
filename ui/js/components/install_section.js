// Installing the program from the portable edition, and removing the program with its data.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, ConfirmDialog, InfoBar } from './controls.js';
import { Icon } from './icons.js';
import { toast } from '../state/app.js';
import { t } from '../i18n.js';

function Row({ icon, title, desc, children, testid }) {
  return html`<div class="card card-row" data-testid=${testid}>
    <${Icon} name=${icon} class="icon" />
    <div class="text"><div class="title">${title}</div><div class="desc">${desc}</div></div>
    <div class="end">${children}</div>
  </div>`;
}

function InstallRow() {
  const [busy, setBusy] = useState(false);
  const install = async () => {
    setBusy(true);
    try {
      await invoke('install_run');
      toast('success', t('Следуйте шагам установщика. Эта копия продолжит работать.'), t('Установщик запущен'));
    } catch (error) {
      toast('error', error, t('Установщик не запустился'));
    } finally {
      setBusy(false);
    }
  };
  return html`<${Row} icon="export" title=${t('Установить Quorvant')} testid="install-row"
    desc=${t('Установленная версия обновляется сама, работает с вентиляторами, разгоном и удалённой помощью.')}>
    <${Button} kind="accent" onClick=${install} disabled=${busy} testid="install-run">${t('Установить')}<//>
  <//>`;
}

function RemoveRow() {
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState(null);
  const remove = async () => {
    try {
      await invoke('self_destruct');
      setAsking(false);
    } catch (e) {
      setError(e);
    }
  };
  return html`<${Row} icon="trash" title=${t('Удалить программу')} testid="remove-row"
    desc=${t('Удаляет папку данных Quorvant (журнал, копии реестра, настройки) и сам файл программы.')}>
    <${Button} kind="danger" onClick=${() => { setError(null); setAsking(true); }} testid="remove-program">${t('Удалить…')}<//>
  <//>
  ${asking ? html`<${ConfirmDialog} title=${t('Удалить Quorvant?')} danger confirmText=${t('Удалить и закрыть')}
    onConfirm=${remove} onCancel=${() => setAsking(false)} testid="remove-dialog" confirmTestid="remove-confirm" cancelTestid="remove-cancel">
    <p>${t('Программа закроется, после этого её папка данных и файл программы будут удалены. Твики, уже применённые к системе, останутся — откатите их заранее, если нужно.')}</p>
    ${error ? html`<${InfoBar} severity="error" testid="remove-error">${error}<//>` : null}
  <//>` : null}`;
}

// Installation is offered by the portable edition (and while the edition cannot be told).
export function InstallSection() {
  const [install, setInstall] = useState(null);
  useEffect(() => {
    invoke('install_info').then(setInstall, () => setInstall(null));
  }, []);
  return html`<div class="cards" data-testid="install-section">
    ${!install || (install.portable && install.canInstall) ? html`<${InstallRow} />` : null}
    <${RemoveRow} />
  </div>`;
}
