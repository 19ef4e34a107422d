// System Restore: its state, switching it on and off, creating and deleting points, the wizard.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, Dialog, InfoBar, ProgressBar, Toggle } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { t, tf } from '../i18n.js';

export function RestorePage() {
  const [info, setInfo] = useState({ loading: true });
  const [busy, setBusy] = useState(null); // the running operation's label
  const [message, setMessage] = useState(null); // {severity, text}
  const [confirmDelete, setConfirmDelete] = useState(false);

  const load = () => {
    setInfo((s) => ({ ...s, loading: true }));
    invoke('restore_info')
      .then((r) => setInfo({ loading: false, enabled: r.enabled, count: r.count }))
      .catch((error) => setInfo({ loading: false, error }));
  };
  useEffect(load, []);

  const run = async (label, command, args, success) => {
    setBusy(label);
    setMessage(null);
    try {
      const reply = await invoke(command, args);
      setMessage({ severity: 'success', text: success(reply) });
    } catch (error) {
      setMessage({ severity: 'error', text: error, title: tf('{op}: не вышло', { op: label }) });
    } finally {
      setBusy(null);
      load();
    }
  };

  const create = () => run(t('Создание точки'), 'create_restore_point', {}, (r) => (typeof r === 'string' && r ? r : t('Точка восстановления создана')));
  const toggle = (enable) => run(enable ? t('Включение защиты') : t('Выключение защиты'), 'set_system_restore', { enable },
    () => (enable ? t('Защита системы включена') : t('Защита системы выключена')));
  const remove = () => {
    setConfirmDelete(false);
    run(t('Удаление точек'), 'delete_restore_points', {}, () => t('Все точки восстановления удалены'));
  };
  const wizard = () => invoke('open_system_restore').catch((error) => setMessage({ severity: 'error', text: error, title: t('Мастер не открылся') }));

  return html`<div class="page page-narrow" data-testid="page-restore">
    <div class="page-header">
      <div>
        <h1 class="page-title">${t('Восстановление системы')}</h1>
        <p class="page-lede">${t('Точка восстановления — снимок системных настроек, к которому можно вернуться, если что-то пойдёт не так.')}</p>
      </div>
    </div>
    ${info.error ? html`<${InfoBar} severity="error" title=${t('Состояние защиты неизвестно')} testid="restore-error"
      actions=${html`<${Button} onClick=${load}>${t('Повторить')}<//>`}>${info.error}<//>` : null}
    ${message ? html`<${InfoBar} severity=${message.severity} title=${message.title} testid="restore-message" onClose=${() => setMessage(null)}>${message.text}<//>` : null}
    ${busy ? html`<div class="card"><div class="tag">${tf('{op}…', { op: busy })}</div><${ProgressBar} /></div>` : null}
    <div class="cards">
      <div class="card card-row" data-testid="restore-state">
        <${Icon} name="restore" class="icon" />
        <div class="text">
          <div class="title">${t('Защита системного диска')}</div>
          <div class="desc">${info.loading ? t('Узнаём…') : info.error ? t('неизвестно')
            : tf('Точек восстановления: {n}', { n: info.count })}</div>
        </div>
        <div class="end">
          <${Toggle} checked=${info.enabled === true} disabled=${info.loading || !!busy || info.enabled === undefined}
            onChange=${toggle} label=${t('Защита системы')} testid="restore-toggle" />
        </div>
      </div>
      <div class="card card-row">
        <${Icon} name="plus" class="icon" />
        <div class="text">
          <div class="title">${t('Создать точку восстановления')}</div>
          <div class="desc">${t('Сделайте это перед тем, как применять много твиков сразу.')}</div>
        </div>
        <div class="end"><${Button} kind="accent" disabled=${!!busy || info.enabled !== true} onClick=${create} testid="create-point">${t('Создать')}<//></div>
      </div>
      <div class="card card-row">
        <${Icon} name="undo" class="icon" />
        <div class="text">
          <div class="title">${t('Вернуть систему к точке')}</div>
          <div class="desc">${t('Откроется мастер восстановления Windows.')}</div>
        </div>
        <div class="end"><${Button} disabled=${!!busy} onClick=${wizard} testid="open-wizard">${t('Открыть мастер')}<//></div>
      </div>
      <div class="card card-row">
        <${Icon} name="trash" class="icon" />
        <div class="text">
          <div class="title">${t('Удалить все точки')}</div>
          <div class="desc">${t('Освобождает место на диске. Вернуться к удалённым точкам будет нельзя.')}</div>
        </div>
        <div class="end"><${Button} kind="danger" disabled=${!!busy} onClick=${() => setConfirmDelete(true)} testid="delete-points">${t('Удалить')}<//></div>
      </div>
    </div>
    ${confirmDelete ? html`<${Dialog} title=${t('Удалить все точки восстановления?')} onClose=${() => setConfirmDelete(false)}
      footer=${html`<${Button} kind="accent" onClick=${remove} testid="confirm-delete">${t('Удалить')}<//>
        <${Button} onClick=${() => setConfirmDelete(false)}>${t('Отмена')}<//>`}>
      ${t('Будут удалены все теневые копии системного диска, включая точки восстановления.')}
    <//>` : null}
  </div>`;
}
