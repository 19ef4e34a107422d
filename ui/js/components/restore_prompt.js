// Before a whole level runs: offer a System Restore point as the way back.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, Dialog, InfoBar, ProgressBar } from './controls.js';
import { rememberPoint } from '../state/restore_points.js';
import { t, tf } from '../i18n.js';

// Windows made no new point because the last one is recent: the run may still go ahead.
const tooRecent = (error) => String(error).startsWith('Новая точка восстановления не создана');

// onStart(restorePoint) is called with the created point's message, or null for none.
export function RestorePrompt({ title, count, onStart, onClose }) {
  const [info, setInfo] = useState({ loading: true });
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState(null);
  useEffect(() => {
    invoke('restore_info')
      .then((r) => setInfo({ loading: false, enabled: r.enabled, count: r.count }))
      .catch((e) => setInfo({ loading: false, error: e }));
  }, []);
  const create = async () => {
    setCreating(true);
    setError(null);
    try {
      const message = await invoke('create_restore_point');
      rememberPoint();
      onStart(typeof message === 'string' ? message : t('Точка восстановления создана'));
    } catch (e) {
      setCreating(false);
      setError(e);
    }
  };
  const canCreate = info.enabled === true && !creating;
  return html`<${Dialog} title=${title} onClose=${onClose} busy=${creating} testid="restore-prompt"
    footer=${html`
      <${Button} kind="accent" disabled=${!canCreate} onClick=${create} testid="create-and-run">${t('Создать точку и начать')}<//>
      <${Button} disabled=${creating} onClick=${() => onStart(null)} testid="run-without-point">${t('Начать без точки')}<//>
      <${Button} isDefault disabled=${creating} onClick=${onClose} testid="restore-prompt-cancel">${t('Отмена')}<//>`}>
    <div>${tf('Будет применено твиков: {n}. Перед этим стоит создать точку восстановления системы — с ней всё можно вернуть как было.', { n: count })}</div>
    ${info.loading ? html`<${ProgressBar} />` : null}
    ${info.error ? html`<${InfoBar} severity="warning" title=${t('Состояние защиты системы неизвестно')}>${info.error}<//>` : null}
    ${info.enabled === false ? html`<${InfoBar} severity="warning">${t('Защита системы выключена: точку создать нельзя. Включить её можно в разделе «Восстановление».')}<//>` : null}
    ${info.enabled === true ? html`<div class="tag">${tf('Защита системы включена, точек восстановления: {n}.', { n: info.count })}</div>` : null}
    ${creating ? html`<div>${t('Создаём точку восстановления… Это может занять минуту.')}</div><${ProgressBar} />` : null}
    ${error ? html`<${InfoBar} severity=${tooRecent(error) ? 'warning' : 'error'} title=${t('Точка не создана')} testid="restore-point-error">${error}<//>` : null}
  <//>`;
}
