// System Restore: its state, switching it on and off, creating and deleting points, the wizard.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, ConfirmDialog, InfoBar, ProgressBar, Toggle } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { dateTime } from '../lib/format.js';
import { forgetPoints, knownPoints, rememberPoint } from '../state/restore_points.js';
import { PageHeader } from '../components/page_header.js';
import { t, tf } from '../i18n.js';

// The points this program made that the system still counts, with their names and times.
function PointList({ count }) {
  const points = knownPoints(count);
  const others = Number.isInteger(count) ? count - points.length : 0;
  if (!count) return html`<div class="tag" data-testid="restore-points-empty">${t('Точек восстановления нет.')}</div>`;
  return html`<div class="point-list" data-testid="restore-points">
    ${points.map((p) => html`<div class="plan-item" data-testid="restore-point" key=${p.at}>
      <${Icon} name="restore" class="hint-icon" /><span class="t">${p.name}</span><span class="tag">${dateTime(p.at)}</span>
    </div>`)}
    ${others > 0 ? html`<div class="tag" data-testid="restore-points-other">${tf('Других точек (созданных Windows или другими программами): {n}. Их список показывает мастер восстановления.', { n: others })}</div>` : null}
  </div>`;
}

export function RestorePage() {
  const [info, setInfo] = useState({ loading: true });
  const [busy, setBusy] = useState(null); // the running operation's label
  const [message, setMessage] = useState(null); // {severity, text}
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [confirmOff, setConfirmOff] = useState(false);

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
      return true;
    } catch (error) {
      setMessage({ severity: 'error', text: error, title: tf('{op}: не вышло', { op: label }) });
      return false;
    } finally {
      setBusy(null);
      load();
    }
  };

  const create = async () => {
    if (await run(t('Создание точки'), 'create_restore_point', {}, (r) => (typeof r === 'string' && r ? r : t('Точка восстановления создана'))))
      rememberPoint();
  };
  const setProtection = async (enable) => {
    setConfirmOff(false);
    const done = await run(enable ? t('Включение защиты') : t('Выключение защиты'), 'set_system_restore', { enable },
      () => (enable ? t('Защита системы включена') : t('Защита системы выключена')));
    if (done && !enable) forgetPoints();
  };
  // Turning protection off deletes the points, so it asks first; turning it on does not.
  const toggle = (enable) => (enable ? setProtection(true) : setConfirmOff(true));
  const remove = async () => {
    setConfirmDelete(false);
    if (await run(t('Удаление точек'), 'delete_restore_points', {}, () => t('Все точки восстановления удалены'))) forgetPoints();
  };
  const wizard = () => invoke('open_system_restore').catch((error) => setMessage({ severity: 'error', text: error, title: t('Мастер не открылся') }));

  return html`<div class="page page-narrow" data-testid="page-restore">
    <${PageHeader} title=${t('Восстановление системы')} lede=${t('Точка восстановления — снимок системных настроек, к которому можно вернуться, если что-то пойдёт не так.')} />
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
          ${!info.loading && !info.error ? html`<${PointList} count=${info.count} />` : null}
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
    ${confirmDelete ? html`<${ConfirmDialog} title=${t('Удалить все точки восстановления?')} danger confirmText=${t('Удалить')}
      onConfirm=${remove} onCancel=${() => setConfirmDelete(false)} testid="delete-dialog" confirmTestid="confirm-delete" cancelTestid="cancel-delete">
      ${t('Будут удалены все теневые копии системного диска, включая точки восстановления.')}
    <//>` : null}
    ${confirmOff ? html`<${ConfirmDialog} title=${t('Выключить защиту системы?')} danger confirmText=${t('Выключить')}
      onConfirm=${() => setProtection(false)} onCancel=${() => setConfirmOff(false)} testid="protection-off-dialog"
      confirmTestid="confirm-protection-off" cancelTestid="cancel-protection-off">
      ${t('Windows удалит все точки восстановления системного диска и перестанет создавать новые. Вернуть систему к ним будет нельзя.')}
    <//>` : null}
  </div>`;
}
