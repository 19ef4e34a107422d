// GPU drivers: what the machine has (adapters, driver packages, vendor applications, pending
// restart, scheduled clean-up, update block), the newest driver per adapter, and the driver
// module's jobs (download, prepare, install, clean, export, abort, unblock) in one job view.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { useStore } from '../lib/store.js';
import { Badge, Button, ConfirmDialog, InfoBar, ProgressRing, Select, Toggle } from '../components/controls.js';
import { JobView } from '../components/job_view.js';
import { PageHeader } from '../components/page_header.js';
import { choose } from '../components/pick_path.js';
import { jobStore, startJob } from '../state/jobs.js';
import { toast } from '../state/app.js';
import { driverDate } from '../lib/words.js';
import { t, tf } from '../i18n.js';

// A switch with its text beside it.
function Option({ label, checked, onChange, disabled, testid }) {
  return html`<div class="driver-option"><span>${label}</span>
    <${Toggle} label=${label} checked=${checked} onChange=${onChange} disabled=${disabled} testid=${testid} /></div>`;
}

const detect = () => invoke('driver_info', { action: 'Detect', vendor: '', branch: '', gpu: '' });
const latest = (adapter, branch) =>
  invoke('driver_info', { action: 'Latest', vendor: adapter.vendor, branch: adapter.vendor === 'nvidia' ? branch : '', gpu: adapter.name });

function run(args) {
  return startJob('driver', 'driver_start', { args }).catch(() => {});
}

// Compares dotted versions numerically; negative when a < b.
export function compareVersions(a, b) {
  const pa = String(a ?? '').split('.').map(Number);
  const pb = String(b ?? '').split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d) return d;
  }
  return 0;
}

function StateCard({ state, busy }) {
  return html`<div class="card" data-testid="driver-state">
    <div class="title">${t('Состояние')}</div>
    <div class="desc">
      ${state.pendingRestart ? html`<${Badge} kind="warn">${t('Нужна перезагрузка')}<//> ` : null}
      ${state.safeMode ? html`<${Badge} kind="warn">${t('Запланирован безопасный режим')}<//> ` : null}
      ${state.resume ? html`<${Badge} kind="warn" testid="driver-resume">${tf('Очистка {vendor} продолжится после перезагрузки', { vendor: state.resume.vendor })}<//> ` : null}
      ${state.updateBlock ? html`<${Badge} kind="off">${t('Windows Update не ставит драйверы')}<//>` : null}
      ${!state.pendingRestart && !state.resume && !state.updateBlock ? t('Ничего не ожидает') : null}
    </div>
    <div class="runbar-head">
      ${state.resume ? html`<${Button} disabled=${busy} testid="driver-abort" onClick=${() => run({ action: 'Abort' })}>${t('Отменить продолжение')}<//>` : null}
      ${state.updateBlock ? html`<${Button} disabled=${busy} testid="driver-unblock" onClick=${() => run({ action: 'Unblock' })}>${t('Снять блокировку')}<//>` : null}
    </div>
  </div>`;
}

// The newest driver for one adapter, and its download, preparation and installation.
function AdapterCard({ adapter, busy, flow, setFlow }) {
  const [branch, setBranch] = useState('grd');
  const [found, setFound] = useState(null);
  const [chosen, setChosen] = useState([]);
  const lookUp = () => {
    setFound({ loading: true });
    latest(adapter, branch).then((info) => {
      setFound({ info });
      setChosen((info.components ?? []).filter((c) => !c.required).map((c) => c.id));
    }, (error) => setFound({ error }));
  };
  const info = found?.info;
  const newer = info && compareVersions(info.version, adapter.version) > 0;
  const download = async () => {
    const out = await choose('save', t('Пакет драйвера') + '|*.zip;*.exe');
    if (out) {
      setFlow({ vendor: adapter.vendor, package: out, components: chosen, pending: 'download' });
      run({ action: 'Download', url: info.url, out });
    }
  };
  const prepare = async () => {
    const dir = await choose('folder');
    if (dir) {
      setFlow({ ...flow, dir, pending: 'prepare' });
      run({ action: 'Prepare', vendor: adapter.vendor, package: flow.package, dir, components: chosen });
    }
  };
  return html`<div class="card" data-testid="driver-adapter" data-vendor=${adapter.vendor}>
    <div class="title">${adapter.name}</div>
    <div class="desc">${tf('Драйвер {version} от {date}, {provider}', { ...adapter, date: driverDate(adapter.date) })}</div>
    <div class="runbar-head">
      ${adapter.vendor === 'nvidia'
        ? html`<${Select} value=${branch} label=${t('Ветка')} testid="driver-branch" onChange=${setBranch}
            options=${[{ value: 'grd', label: 'Game Ready' }, { value: 'studio', label: 'Studio' }]} />`
        : null}
      <${Button} disabled=${!adapter.vendor} testid="driver-latest" onClick=${lookUp}>${t('Найти новый драйвер')}<//>
      ${found?.loading ? html`<${ProgressRing} />` : null}
    </div>
    ${found?.error ? html`<${InfoBar} severity="error" title=${t('Не удалось найти драйвер')}>${found.error}<//>` : null}
    ${info
      ? html`<div data-testid="driver-found">
          ${(info.warnings ?? []).map((w) => html`<${InfoBar} severity="warning">${w}<//>`)}
          <div class="desc"><b>${info.name} ${info.version}</b> · ${driverDate(info.date)} · ${tf('{n} МБ', { n: info.sizeMb })}
            ${' '}<${Badge} kind=${newer ? 'warn' : 'on'}>${newer ? t('новее установленного') : t('уже установлен или старее')}<//></div>
          ${(info.components ?? []).map((c) => html`<${Option} label=${c.name} disabled=${c.required}
            checked=${c.required || chosen.includes(c.id)}
            onChange=${(on) => setChosen(on ? [...chosen, c.id] : chosen.filter((id) => id !== c.id))} />`)}
          <div class="runbar-head">
            <${Button} kind="accent" disabled=${busy} testid="driver-download" onClick=${download}>${t('Скачать…')}<//>
            <${Button} disabled=${busy || flow?.vendor !== adapter.vendor || !flow?.downloaded} testid="driver-prepare" onClick=${prepare}>${t('Подготовить…')}<//>
          </div>
        </div>`
      : null}
  </div>`;
}

function InstallCard({ busy, flow }) {
  const [clean, setClean] = useState(false);
  const [msi, setMsi] = useState(false);
  return html`<div class="card" data-testid="driver-install">
    <div class="title">${t('Установка подготовленного пакета')}</div>
    <div class="desc selectable">${flow?.prepared ? flow.dir : t('Сначала подготовьте пакет.')}</div>
    <${Option} label=${t('Чистая установка (прежние пакеты удаляются)')} checked=${clean} onChange=${setClean} testid="driver-clean-install" />
    <${Option} label=${t('Ставить через MSI')} checked=${msi} onChange=${setMsi} />
    <div class="runbar-head"><${Button} kind="accent" disabled=${busy || !flow?.prepared} testid="driver-install-run"
      onClick=${() => run({ action: 'Install', dir: flow.dir, cleanInstall: clean, msi })}>${t('Установить')}<//></div>
  </div>`;
}

const CLEAN_OPTIONS = [
  ['safeMode', 'Продолжить в безопасном режиме'],
  ['blockWu', 'Запретить Windows Update ставить драйверы'],
  ['removeBroadcast', 'Удалить также NVIDIA Broadcast'],
  ['keepPhysx', 'Оставить PhysX'],
  ['shaderCache', 'Очистить кэш шейдеров'],
  ['reboot', 'Перезагрузить после очистки'],
];

function CleanCard({ busy, flow }) {
  const [vendor, setVendor] = useState('nvidia');
  const [options, setOptions] = useState({});
  const [thenInstall, setThenInstall] = useState(false);
  const [asking, setAsking] = useState(false);
  const args = (dryRun) => ({ action: 'Clean', vendor, dryRun, ...options, thenInstall: thenInstall && flow?.prepared ? flow.dir : '' });
  return html`<div class="card" data-testid="driver-clean">
    <div class="title">${t('Полная очистка драйверов')}</div>
    <div class="desc">${t('Сначала посмотрите, что будет удалено: пробный запуск ничего не меняет.')}</div>
    <${Select} value=${vendor} label=${t('Производитель')} onChange=${setVendor} testid="driver-clean-vendor"
      options=${[{ value: 'nvidia', label: 'NVIDIA' }, { value: 'amd', label: 'AMD' }, { value: 'intel', label: 'Intel' }]} />
    ${CLEAN_OPTIONS.map(([key, label]) => html`<${Option} label=${t(label)} checked=${!!options[key]} testid=${`driver-clean-${key}`}
      onChange=${(on) => setOptions({ ...options, [key]: on })} />`)}
    ${flow?.prepared ? html`<${Option} label=${t('Затем установить подготовленный пакет')} checked=${thenInstall} onChange=${setThenInstall} />` : null}
    <div class="runbar-head">
      <${Button} disabled=${busy} testid="driver-dry-run" onClick=${() => run(args(true))}>${t('Пробный запуск')}<//>
      <${Button} kind="danger" disabled=${busy} testid="driver-clean-run" onClick=${() => setAsking(true)}>${t('Очистить…')}<//>
    </div>
    ${asking
      ? html`<${ConfirmDialog} title=${t('Удалить драйверы видеокарты?')} danger confirmText=${t('Удалить')}
          onConfirm=${() => { setAsking(false); run(args(false)); }} onCancel=${() => setAsking(false)}
          testid="driver-clean-dialog" confirmTestid="driver-clean-confirm">
          <p>${t('Драйверы и программы производителя будут удалены. До установки нового драйвера экран может работать с базовым драйвером Windows.')}</p>
        <//>`
      : null}
  </div>`;
}

function ExportCard({ busy, onFolder }) {
  const [skipGpu, setSkipGpu] = useState(true);
  const start = async () => {
    const out = await choose('folder');
    if (out) {
      onFolder(out);
      run({ action: 'Export', out, skipGpu });
    }
  };
  return html`<div class="card" data-testid="driver-export">
    <div class="title">${t('Экспорт драйверов')}</div>
    <div class="desc">${t('Пакеты драйверов этого компьютера — для образа Windows или переустановки.')}</div>
    <${Option} label=${t('Без драйверов видеокарты')} checked=${skipGpu} onChange=${setSkipGpu} testid="driver-skip-gpu" />
    <div class="runbar-head"><${Button} disabled=${busy} testid="driver-export-run" onClick=${start}>${t('Экспортировать…')}<//></div>
  </div>`;
}

function RebootOffer() {
  const [asking, setAsking] = useState(false);
  const reboot = () => {
    setAsking(false);
    invoke('driver_reboot').then(() => toast('info', t('Компьютер перезагрузится через 5 секунд')),
      (error) => toast('error', error, t('Перезагрузка не запустилась')));
  };
  return html`<${InfoBar} severity="warning" testid="driver-reboot" title=${t('Нужна перезагрузка')}
    actions=${html`<${Button} testid="driver-reboot-ask" onClick=${() => setAsking(true)}>${t('Перезагрузить…')}<//>`}>
    ${t('Драйвер начнёт работать после перезагрузки.')}
    ${asking
      ? html`<${ConfirmDialog} title=${t('Перезагрузить компьютер?')} danger confirmText=${t('Перезагрузить')} cancelText=${t('Позже')}
          onConfirm=${reboot} onCancel=${() => setAsking(false)} testid="driver-reboot-dialog" confirmTestid="driver-reboot-confirm">
          <p>${t('Сохраните открытые документы: компьютер перезагрузится через 5 секунд.')}</p>
        <//>`
      : null}
  <//>`;
}

export function DriversPage() {
  const job = useStore(jobStore('driver'));
  const [machine, setMachine] = useState({ loading: true });
  const [flow, setFlow] = useState(null); // {vendor, package, downloaded, dir, prepared, components}
  const [exported, setExported] = useState(null);
  const busy = job.state === 'running';
  const load = () => detect().then((info) => setMachine({ info }), (error) => setMachine({ error }));
  useEffect(() => { load(); }, []);
  // A finished job moves the flow on and refreshes what the machine has.
  useEffect(() => {
    if (job.state !== 'done' && job.state !== 'fail') return;
    setFlow((f) => {
      if (!f?.pending || job.state === 'fail') return f && { ...f, pending: null };
      if (f.pending === 'download') return { ...f, pending: null, downloaded: true, package: job.result?.text || f.package };
      return { ...f, pending: null, prepared: true };
    });
    if (job.state === 'done') load();
  }, [job.state]);
  const info = machine.info;
  return html`<div class="page page-stack" data-testid="drivers-page">
    <${PageHeader} title=${t('Драйверы')} lede=${t('Драйверы видеокарты: что установлено, новый драйвер, чистая переустановка и экспорт.')}>
      <${Button} icon="refresh" testid="driver-detect" onClick=${load}>${t('Обновить')}<//>
    <//>
    ${machine.error ? html`<${InfoBar} severity="error" title=${t('Модуль драйверов не ответил')}>${machine.error}<//>` : null}
    ${machine.loading && !info ? html`<${ProgressRing} />` : null}
    ${info
      ? html`<${StateCard} state=${info.state} busy=${busy} />
          ${info.adapters.map((a) => html`<${AdapterCard} key=${a.deviceId} adapter=${a} busy=${busy} flow=${flow} setFlow=${setFlow} />`)}
          <div class="card" data-testid="driver-packages">
            <div class="title">${t('Пакеты драйверов')}</div>
            ${info.packages.map((p) => html`<div class="desc">${driverDate(p.published)} · ${p.inf} · ${p.provider} · ${p.version}</div>`)}
            ${info.apps.length ? html`<div class="title">${t('Программы производителей')}</div>` : null}
            ${info.apps.map((a) => html`<div class="desc">${a.name} ${a.version}</div>`)}
          </div>`
      : null}
    <${JobView} kind="driver" title=${t('Модуль драйверов')}>
      ${job.reboot && !busy ? html`<${RebootOffer} />` : null}
      ${exported && job.state === 'done' && job.result?.text === exported
        ? html`<${Button} testid="driver-reveal" onClick=${() => invoke('reveal', { path: exported }).catch((e) => toast('error', e, t('Не удалось открыть папку')))}>${t('Открыть папку')}<//>`
        : null}
    <//>
    <${InstallCard} busy=${busy} flow=${flow} />
    <${CleanCard} busy=${busy} flow=${flow} />
    <${ExportCard} busy=${busy} onFolder=${setExported} />
  </div>`;
}
