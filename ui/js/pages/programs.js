// Installed programs: the list from the Uninstall views and the Store, search, and uninstalling one
// with its own uninstaller, then telling whether it is gone.
import { MIB, sizeText } from '../lib/format.js';
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Badge, Button, ConfirmDialog, Empty, InfoBar, ProgressBar, ProgressRing, SearchBox } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { LeftoversView } from '../components/leftovers_view.js';
import { PageHeader } from '../components/page_header.js';
import { t, tf } from '../i18n.js';

// The size is given in MiB (the registry's KB / 1024).
function programSize(mb) {
  return typeof mb === 'number' ? sizeText(mb * MIB) : '';
}

// InstallDate is written by installers as YYYYMMDD; anything else is shown as it is.
function dateText(text) {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text ?? '');
  return m ? `${m[3]}.${m[2]}.${m[1]}` : text ?? '';
}

const isStoreApp = (p) => p.uninstall.startsWith('appx:');

function ProgramIcon({ src }) {
  return src
    ? html`<img class="program-icon" src=${src} alt="" data-testid="program-icon" />`
    : html`<span class="program-icon placeholder" aria-hidden="true"><${Icon} name="apps" /></span>`;
}

function ProgramRow({ program, icon, busy, disabled, onUninstall }) {
  const details = [program.publisher, program.version, programSize(program.sizeMb), dateText(program.installDate)].filter(Boolean);
  return html`<div class="card card-row program-row" data-testid="program" data-id=${program.id}>
    <${ProgramIcon} src=${icon} />
    <div class="text">
      <div class="title">${program.name}${isStoreApp(program) ? html` <${Badge} kind="off">${t('Приложение Store')}<//>` : null}</div>
      <div class="desc">${details.join(' · ')}</div>
    </div>
    <div class="end">
      ${busy ? html`<span class="tag"><${ProgressRing} /> ${t('Идёт удаление…')}</span>` : null}
      <${Button} kind="danger" disabled=${disabled} onClick=${() => onUninstall(program)} testid="uninstall">${t('Удалить…')}<//>
    </div>
  </div>`;
}

function ConfirmUninstall({ program, onCancel, onConfirm }) {
  return html`<${ConfirmDialog} title=${tf('Удалить «{name}»?', { name: program.name })} danger confirmText=${t('Удалить')}
    onConfirm=${onConfirm} onCancel=${onCancel} testid="uninstall-dialog" confirmTestid="uninstall-confirm" cancelTestid="uninstall-cancel">
    <p>${isStoreApp(program)
      ? t('Приложение будет удалено для текущего пользователя.')
      : t('Запустится программа удаления этой программы. Следуйте её указаниям, если она их покажет.')}</p>
  <//>`;
}

// What happened to the last uninstall: the exit code when it was not 0, and whether the program is gone.
function Outcome({ outcome, onClose }) {
  if (outcome.error)
    return html`<${InfoBar} severity="error" title=${tf('Не удалось удалить «{name}»', { name: outcome.program.name })}
      onClose=${onClose} testid="uninstall-result">${outcome.error}<//>`;
  const code = outcome.code !== 0 ? tf('Программа удаления завершилась с кодом {code}.', { code: outcome.code }) : '';
  return outcome.installed
    ? html`<${InfoBar} severity="warning" title=${tf('«{name}» всё ещё установлена', { name: outcome.program.name })}
        onClose=${onClose} testid="uninstall-result">${code} ${t('Возможно, удаление отменили или оно ещё не закончено.')}<//>`
    : html`<${InfoBar} severity="success" title=${tf('«{name}» удалена', { name: outcome.program.name })}
        onClose=${onClose} testid="uninstall-result">${code}<//>`;
}

export function ProgramsPage() {
  const [list, setList] = useState({ loading: true, programs: [] });
  const [icons, setIcons] = useState({}); // id -> data URL; a program without one keeps the placeholder
  const [query, setQuery] = useState('');
  const [asking, setAsking] = useState(null);
  const [running, setRunning] = useState({}); // id -> true while its uninstaller runs
  const [outcome, setOutcome] = useState(null);
  // The last uninstalled program with its executable names, for the leftover scan.
  const [lastExes, setLastExes] = useState(null);

  const load = () => {
    setList((s) => ({ ...s, loading: true }));
    invoke('list_programs')
      .then((programs) => {
        setList({ loading: false, programs });
        // Icons come after the list: extracting them may take a while the first time.
        invoke('program_icons', { programs }).then((found) => setIcons((old) => ({ ...old, ...found }))).catch(() => {});
      })
      .catch((error) => setList({ loading: false, programs: [], error }));
  };
  useEffect(load, []);

  const uninstall = async (program) => {
    setAsking(null);
    setOutcome(null);
    setRunning((r) => ({ ...r, [program.id]: true }));
    try {
      const [code, exes] = await invoke('uninstall_program', { program });
      setLastExes({ program, exes });
      const installed = await invoke('program_installed', { program });
      setOutcome({ program, code, installed });
    } catch (error) {
      setOutcome({ program, error });
    } finally {
      setRunning(({ [program.id]: _, ...rest }) => rest);
      load();
    }
  };

  const shown = useMemo(() => {
    const q = query.trim().toLocaleLowerCase('ru');
    if (!q) return list.programs;
    return list.programs.filter((p) => `${p.name} ${p.publisher}`.toLocaleLowerCase('ru').includes(q));
  }, [list.programs, query]);

  return html`<div class="page" data-testid="page-programs">
    <${PageHeader} title=${t('Программы')} lede=${list.loading && !list.programs.length ? t('Собираем список…')
          : tf('Установлено программ: {n}', { n: list.programs.length })}>
      <${Button} icon="refresh" onClick=${load} disabled=${list.loading} testid="refresh-programs">${t('Обновить')}<//>
    <//>
    ${list.error ? html`<${InfoBar} severity="error" title=${t('Список программ не получен')} testid="programs-error">${list.error}<//>` : null}
    ${outcome ? html`<${Outcome} outcome=${outcome} onClose=${() => setOutcome(null)} />` : null}
    ${lastExes && !isStoreApp(lastExes.program)
      ? html`<${LeftoversView} key=${lastExes.program.id} program=${lastExes.program} exes=${lastExes.exes} />` : null}
    <div class="toolbar">
      <${SearchBox} value=${query} onInput=${setQuery} placeholder=${t('Найти программу')} testid="programs-search" />
    </div>
    ${list.loading && !list.programs.length ? html`<div class="card"><${ProgressBar} /></div>`
      : !shown.length ? html`<${Empty} title=${query.trim() ? t('Ничего не найдено') : t('Программ нет')}>
          ${query.trim() ? tf('По запросу «{q}» программ нет.', { q: query.trim() }) : null}<//>`
      : html`<div class="cards" data-testid="program-list">${shown.map((p) => html`<${ProgramRow} key=${p.id} program=${p}
          icon=${icons[p.id]} busy=${!!running[p.id]} disabled=${!!running[p.id]} onUninstall=${setAsking} />`)}</div>`}
    ${asking ? html`<${ConfirmUninstall} program=${asking} onCancel=${() => setAsking(null)} onConfirm=${() => uninstall(asking)} />` : null}
  </div>`;
}
