// What an uninstalled program left behind: the scan's items grouped by kind, each with a check box
// preset from the scan's own choice (services start unchecked); the checked ones can be removed
// after a backup, and the list is scanned again to show what is left.
import { html, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, ConfirmDialog, InfoBar, ProgressBar } from './controls.js';
import { reveal } from './run_view.js';
import { t, tf } from '../i18n.js';

const KINDS = [
  ['folder', 'Папки'],
  ['file', 'Файлы'],
  ['regkey', 'Разделы реестра'],
  ['regvalue', 'Значения реестра'],
  ['service', 'Службы'],
  ['task', 'Задачи планировщика'],
];

function Group({ label, items, checked, onToggle }) {
  return html`<section class="leftover-group" data-testid="leftover-group">
    <h3>${t(label)}</h3>
    ${items.map(({ item, index }) => html`<label class="leftover" key=${index} data-testid="leftover" data-kind=${item.kind}>
      <input type="checkbox" checked=${checked[index]} onChange=${(e) => onToggle(index, e.currentTarget.checked)} />
      <span class="text"><span class="what">${item.what}</span><span class="path selectable">${item.path}</span></span>
    </label>`)}
  </section>`;
}

function ConfirmClean({ count, onCancel, onConfirm }) {
  return html`<${ConfirmDialog} title=${tf('Удалить выбранные остатки ({n})?', { n: count })} danger confirmText=${t('Удалить')}
    onConfirm=${onConfirm} onCancel=${onCancel} testid="clean-dialog" confirmTestid="clean-confirm" cancelTestid="clean-cancel">
    <p>${t('Разделы реестра, службы и задачи сначала сохраняются в папку резервной копии, папки и файлы перемещаются в Корзину.')}</p>
  <//>`;
}

// What the last cleaning did: the count, what failed, and the way back.
function CleanOutcome({ result, onClose }) {
  const failed = result.failed.length > 0;
  return html`<${InfoBar} severity=${failed ? 'warning' : 'success'} onClose=${onClose} testid="clean-result"
    title=${tf('Удалено остатков: {n}', { n: result.removed })}>
    ${failed ? html`<div>${t('Не удалось удалить:')}<ul class="clean-failed">${result.failed.map((f) => html`<li key=${f}>${f}</li>`)}</ul></div>` : null}
    <div>${t('Папки и файлы — в Корзине; .reg-файл из резервной копии возвращает раздел двойным щелчком.')}
      <button class="link" data-testid="clean-backup" onClick=${() => reveal(result.backup)} title=${result.backup}>${t('открыть резервную копию')}</button></div>
  <//>`;
}

export function LeftoversView({ program, exes }) {
  const [scan, setScan] = useState({ state: 'idle' });
  const [checked, setChecked] = useState([]);
  const [asking, setAsking] = useState(false);
  const [cleaned, setCleaned] = useState(null);

  const start = async () => {
    setScan({ state: 'running' });
    try {
      const items = await invoke('scan_leftovers', { program, exes });
      setChecked(items.map((i) => i.checked));
      setScan({ state: 'done', items });
    } catch (error) {
      setScan({ state: 'error', error });
    }
  };
  const clean = async () => {
    setAsking(false);
    const items = scan.items.filter((_, i) => checked[i]);
    setScan({ state: 'cleaning' });
    try {
      setCleaned(await invoke('clean_leftovers', { program, items }));
    } catch (error) {
      setCleaned({ removed: 0, failed: [String(error)], backup: '' });
    }
    await start();
  };
  const toggle = (index, value) => setChecked((c) => c.map((v, i) => (i === index ? value : v)));

  if (scan.state === 'idle')
    return html`<div class="card card-row" data-testid="leftovers">
      <div class="text">
        <div class="title">${t('Остатки программы')}</div>
        <div class="desc">${tf('Папки, ярлыки, записи реестра, службы и задачи, которые «{name}» могла оставить.', { name: program.name })}</div>
      </div>
      <div class="end"><${Button} kind="accent" onClick=${start} testid="scan-leftovers">${t('Найти остатки')}<//></div>
    </div>`;
  const outcome = cleaned ? html`<${CleanOutcome} result=${cleaned} onClose=${() => setCleaned(null)} />` : null;
  if (scan.state === 'running' || scan.state === 'cleaning')
    return html`${outcome}<div class="card" data-testid="leftovers"><div class="tag">${scan.state === 'cleaning' ? t('Удаляем остатки…') : t('Ищем остатки…')}</div><${ProgressBar} /></div>`;
  if (scan.state === 'error')
    return html`<${InfoBar} severity="error" title=${t('Поиск остатков не удался')} testid="leftovers">${scan.error}<//>`;
  const indexed = scan.items.map((item, index) => ({ item, index }));
  const selected = checked.filter(Boolean).length;
  return html`${outcome}<div class="card leftovers" data-testid="leftovers">
    <div class="leftovers-head">
      <div class="title">${scan.items.length ? tf('Найдено остатков: {n}', { n: scan.items.length }) : t('Остатков не найдено')}</div>
      ${scan.items.length ? html`<${Button} kind="danger" disabled=${!selected} onClick=${() => setAsking(true)} testid="clean-leftovers">${t('Удалить выбранное')}<//>` : null}
    </div>
    ${KINDS.map(([kind, label]) => {
      const items = indexed.filter(({ item }) => item.kind === kind);
      return items.length ? html`<${Group} key=${kind} label=${label} items=${items} checked=${checked} onToggle=${toggle} />` : null;
    })}
    ${asking ? html`<${ConfirmClean} count=${selected} onCancel=${() => setAsking(false)} onConfirm=${clean} />` : null}
  </div>`;
}
