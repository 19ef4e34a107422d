// The fan driver in the fan view: whether the companion found PawnIO and, when it did not, its
// installation (asked first: it downloads and runs a kernel driver's setup program).
import { html, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Badge, Button, Dialog, InfoBar, ProgressRing } from './controls.js';
import { t, tf } from '../i18n.js';

function InstallDialog({ onCancel, onInstall }) {
  return html`<${Dialog} title=${t('Установить драйвер PawnIO?')} onClose=${onCancel} testid="pawnio-dialog"
    footer=${html`<${Button} isDefault onClick=${onCancel} testid="pawnio-cancel">${t('Отмена')}<//>
      <${Button} onClick=${onInstall} testid="pawnio-confirm">${t('Скачать и установить')}<//>`}>
    <p>${t('Quorvant скачает с GitHub последнюю программу установки PawnIO, проверит её цифровую подпись и запустит.')}</p>
    <p>${t('Программа установки откроет своё окно — пройдите её шаги. PawnIO работает в ядре Windows, поэтому устанавливайте его, только если доверяете издателю.')}</p>
  <//>`;
}

// `present`: fans_info's pawnio; `onDone` asks fans_info again.
export function PawnioCard({ present, onDone }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState(null); // { tag } or { error }

  const install = async () => {
    setAsking(false);
    setBusy(true);
    setResult(null);
    try {
      setResult({ tag: await invoke('fans_install_pawnio') });
    } catch (error) {
      setResult({ error: String(error) });
    } finally {
      setBusy(false);
      onDone();
    }
  };

  const outcome = result?.error != null
    ? html`<${InfoBar} severity="error" title=${t('PawnIO не установлен')} testid="pawnio-error" onClose=${() => setResult(null)}>${result.error}<//>`
    : result
      ? html`<${InfoBar} severity="success" title=${t('PawnIO установлен')} testid="pawnio-result" onClose=${() => setResult(null)}>${
          result.tag ? tf('Версия {tag}.', { tag: result.tag }) : t('Версию выпуск не указал.')}<//>`
      : null;

  if (present && !busy)
    return html`${outcome}<div class="tag" data-testid="pawnio-present"><${Badge} kind="on">${t('Драйвер PawnIO установлен')}<//></div>`;
  return html`${outcome}
    <${InfoBar} severity="info" title=${t('Драйвер PawnIO не найден')} testid="pawnio-missing"
      actions=${html`<${Button} disabled=${busy} onClick=${() => setAsking(true)} testid="pawnio-install">${t('Установить…')}<//>`}>
      ${t('Датчики материнской платы и вентиляторы корпуса доступны помощнику только через этот драйвер. Программа установки откроет своё окно.')}
      ${busy ? html`<div class="oc-row" data-testid="pawnio-busy"><${ProgressRing} /><span>${t('Идёт установка PawnIO…')}</span></div>` : null}
    <//>
    ${asking ? html`<${InstallDialog} onCancel=${() => setAsking(false)} onInstall=${install} />` : null}`;
}
