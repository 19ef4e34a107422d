// What an uninstalled program left behind: the scan's items grouped by kind, each with a check box
// preset from the scan's own choice (services start unchecked).
import { html, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, InfoBar, ProgressBar } from './controls.js';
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

export function LeftoversView({ program, exes }) {
  const [scan, setScan] = useState({ state: 'idle' });
  const [checked, setChecked] = useState([]);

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
  const toggle = (index, value) => setChecked((c) => c.map((v, i) => (i === index ? value : v)));

  if (scan.state === 'idle')
    return html`<div class="card card-row" data-testid="leftovers">
      <div class="text">
        <div class="title">${t('Остатки программы')}</div>
        <div class="desc">${tf('Папки, ярлыки, записи реестра, службы и задачи, которые «{name}» могла оставить.', { name: program.name })}</div>
      </div>
      <div class="end"><${Button} kind="accent" onClick=${start} testid="scan-leftovers">${t('Найти остатки')}<//></div>
    </div>`;
  if (scan.state === 'running')
    return html`<div class="card" data-testid="leftovers"><div class="tag">${t('Ищем остатки…')}</div><${ProgressBar} /></div>`;
  if (scan.state === 'error')
    return html`<${InfoBar} severity="error" title=${t('Поиск остатков не удался')} testid="leftovers">${scan.error}<//>`;
  const indexed = scan.items.map((item, index) => ({ item, index }));
  return html`<div class="card leftovers" data-testid="leftovers">
    <div class="title">${scan.items.length ? tf('Найдено остатков: {n}', { n: scan.items.length }) : t('Остатков не найдено')}</div>
    ${KINDS.map(([kind, label]) => {
      const items = indexed.filter(({ item }) => item.kind === kind);
      return items.length ? html`<${Group} key=${kind} label=${label} items=${items} checked=${checked} onToggle=${toggle} />` : null;
    })}
  </div>`;
}
