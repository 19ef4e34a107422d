// The Windows image builder: a source medium and its editions, a tweak level and profile, apps to
// remove, a local account, setup options, drivers, the branded variant, the output, and the
// built images with their hand-off to the USB writer.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { useStore } from '../lib/store.js';
import { Button, InfoBar, ProgressRing, Select, Toggle } from './controls.js';
import { JobView } from './job_view.js';
import { choose } from './pick_path.js';
import { stamp } from '../lib/format.js';
import { reveal } from './run_view.js';
import { catalog } from '../state/catalog.js';
import { jobStore, startJob } from '../state/jobs.js';
import { buildProfile } from '../state/profile.js';
import { localeWord } from '../lib/words.js';
import { t, tf } from '../i18n.js';

function Option({ label, checked, onChange, disabled, testid }) {
  return html`<div class="driver-option"><span>${label}</span>
    <${Toggle} label=${label} checked=${checked} onChange=${onChange} disabled=${disabled} testid=${testid} /></div>`;
}

// The output's default: the images folder, a name the built list recognises.
function defaultOut(dir, info) {
  const when = new Date().toISOString().slice(0, 16).replace(/[-:T]/g, '');
  const sep = dir.includes('\\') ? '\\' : '/';
  return `${dir}${sep}Quorvant-${info?.lang ?? 'windows'}-${when}.iso`;
}

function Field({ label, value, onInput, type = 'text', testid }) {
  return html`<label class="image-field"><span>${label}</span><div class="textbox">
    <input type=${type} autocomplete="off" data-testid=${testid} value=${value} onInput=${(e) => onInput(e.currentTarget.value)} /></div></label>`;
}

function Editions({ info, chosen, setChosen, all, setAll }) {
  return html`<div data-testid="image-editions">
    <div class="desc">${tf('Язык образа: {lang}', { lang: t(localeWord(info.lang)) })}</div>
    <${Option} label=${t('Все выпуски')} checked=${all} onChange=${setAll} testid="image-all-editions" />
    ${all
      ? null
      : html`<div class="option-choices">${info.editions.map((e) => html`<label class="check" key=${e.index}>
          <input type="checkbox" data-testid="image-edition" checked=${chosen.includes(e.name)}
            onChange=${() => setChosen(chosen.includes(e.name) ? chosen.filter((n) => n !== e.name) : [...chosen, e.name])} />
          <span>${e.name}</span>
        </label>`)}</div>`}
  </div>`;
}

function useProfile() {
  const { data, statuses } = useStore(catalog);
  const [mode, setMode] = useState('none');
  const [imported, setImported] = useState(null);
  const applied = (data?.tweaks ?? []).filter((tw) => statuses[tw.id] === 'on').map((tw) => tw.id);
  const text = mode === 'current' ? JSON.stringify(buildProfile(applied, data?.version)) : mode === 'file' ? imported?.text ?? '' : '';
  const read = (file) => file?.text().then((body) => setImported({ name: file.name, text: body }));
  const view = html`<div class="runbar-head">
    <${Select} value=${mode} label=${t('Профиль')} testid="image-profile" onChange=${setMode}
      options=${[{ value: 'none', label: t('Без профиля') }, { value: 'current', label: tf('Текущие настройки ({n})', { n: applied.length }) },
        { value: 'file', label: t('Из файла…') }]} />
    ${mode === 'file'
      ? html`<input type="file" accept=".json" data-testid="image-profile-file" onChange=${(e) => read(e.currentTarget.files[0])} />`
      : null}
  </div>`;
  return { text, view, levels: data?.presets?.levels ?? [] };
}

export function BuilderCard({ source, setSource, onHandOff }) {
  const job = useStore(jobStore('image'));
  const [info, setInfo] = useState(null);
  const [chosen, setChosen] = useState([]);
  const [all, setAll] = useState(false);
  const [level, setLevel] = useState('');
  const [apps, setApps] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [skipOobe, setSkipOobe] = useState(true);
  const [bypassChecks, setBypassChecks] = useState(false);
  const [drivers, setDrivers] = useState('');
  const [os, setOs] = useState(false);
  const [out, setOut] = useState('');
  const profile = useProfile();
  useEffect(() => {
    setInfo(source ? { loading: true } : null);
    if (!source) return;
    invoke('image_info', { iso: source }).then((value) => {
      setInfo({ value });
      setChosen(value.editions?.length ? [value.editions[0].name] : []);
      invoke('images_dir').then((dir) => setOut(defaultOut(dir, value)), () => {});
    }, (error) => setInfo({ error }));
  }, [source]);
  const running = job.state === 'running';
  const medium = info?.value;
  const win11 = medium?.editions?.some((e) => /Windows 11/.test(e.name));
  const pick = async (kind, filter, set) => {
    const path = await choose(kind, filter);
    if (path) set(path);
  };
  const build = () => {
    const args = {
      iso: source, out, edition: all ? '' : chosen.join('|'), level, profile: profile.text,
      removeApps: apps.split(',').map((a) => a.trim()).filter(Boolean), user, password,
      skipOobe, bypassChecks, drivers, os: os && win11, allEditions: all,
    };
    startJob('image', 'image_build', { args }).catch(() => {});
  };
  return html`<div class="card" data-testid="image-builder">
    <div class="title">${t('Собрать свой образ')}</div>
    <div class="desc">${t('Выбранные выпуски, твики, удаление приложений, драйверы и программа внутри образа.')}</div>
    <div class="desc selectable image-path" data-testid="image-source">${source || t('Исходный образ не выбран')}</div>
    <div class="runbar-head">
      <${Button} disabled=${running} testid="image-pick-source" onClick=${() => pick('open', 'Образ ISO|*.iso', setSource)}>${t('Выбрать ISO…')}<//>
      ${info?.loading ? html`<${ProgressRing} />` : null}
    </div>
    ${info?.error ? html`<${InfoBar} severity="error" title=${t('Образ не прочитался')}>${info.error}<//>` : null}
    ${medium
      ? html`<${Editions} info=${medium} chosen=${chosen} setChosen=${setChosen} all=${all} setAll=${setAll} />
        <div class="runbar-head">
          <${Select} value=${level} label=${t('Уровень твиков')} testid="image-level" onChange=${setLevel}
            options=${[{ value: '', label: t('Без уровня') }, ...profile.levels.map((l) => ({ value: l.id, label: t(l.name) }))]} />
        </div>
        ${profile.view}
        <${Field} label=${t('Удалить приложения (через запятую)')} testid="image-apps" value=${apps} onInput=${setApps} />
        <div class="runbar-head">
          <${Field} label=${t('Локальная учётная запись')} testid="image-user" value=${user} onInput=${setUser} />
          <${Field} label=${t('Пароль')} type="password" testid="image-password" value=${password} onInput=${setPassword} />
        </div>
        <${Option} label=${t('Пропустить первые экраны настройки')} checked=${skipOobe} onChange=${setSkipOobe} testid="image-skip-oobe" />
        <${Option} label=${t('Обойти проверку оборудования')} checked=${bypassChecks} onChange=${setBypassChecks} testid="image-bypass" />
        ${win11 ? html`<${Option} label=${t('Собрать QuorvantOS')} checked=${os} onChange=${setOs} testid="image-os" />` : null}
        <div class="desc selectable image-path" data-testid="image-drivers">${drivers || t('Драйверы не добавляются')}</div>
        <div class="runbar-head">
          <${Button} disabled=${running} testid="image-pick-drivers" onClick=${() => pick('folder', '', setDrivers)}>${t('Папка драйверов…')}<//>
          ${drivers ? html`<${Button} kind="subtle" onClick=${() => setDrivers('')}>${t('Без драйверов')}<//>` : null}
        </div>
        <div class="desc selectable image-path" data-testid="image-out">${out}</div>
        <div class="runbar-head">
          <${Button} disabled=${running} testid="image-pick-out" onClick=${() => pick('save', 'Образ ISO|*.iso', setOut)}>${t('Сохранить как…')}<//>
          <${Button} kind="accent" disabled=${running || !out || (!all && !chosen.length)} testid="image-build" onClick=${build}>${t('Собрать')}<//>
        </div>`
      : null}
    <${JobView} kind="image" title=${t('Сборка образа')} />
    <${BuiltList} job=${job} onHandOff=${onHandOff} setSource=${setSource} />
  </div>`;
}

function BuiltList({ job, onHandOff, setSource }) {
  const [list, setList] = useState([]);
  const load = () => invoke('built_images').then(setList, () => setList([]));
  useEffect(() => { load(); }, [job.state]);
  if (!list.length) return null;
  return html`<div data-testid="image-built">
    <div class="title">${t('Собранные образы')}</div>
    ${list.map((item) => html`<div class="runbar-head" data-testid="image-built-item" key=${item.path}>
      <span class="t selectable" title=${item.path}>${item.name}</span><span class="desc">${stamp(item.built)}</span>
      <${Button} kind="subtle" icon="folder" onClick=${() => reveal(item.path)}>${t('Показать')}<//>
      <${Button} kind="subtle" onClick=${() => setSource(item.path)}>${t('Взять за основу')}<//>
      <${Button} testid="image-built-to-usb" onClick=${() => onHandOff('usb', item.path)}>${t('На флешку')}<//>
    </div>`)}
  </div>`;
}
