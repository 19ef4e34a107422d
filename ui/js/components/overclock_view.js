// GPU overclocking: each NVIDIA card with its live state and what may be set on it, the fan mode
// with a curve editor, saved profiles, apply and reset. Other adapters are listed with a note.
import { html, useState } from '../lib/html.js';
import { usePoll } from '../lib/poll.js';
import { invoke } from '../api.js';
import { Badge, Button, InfoBar, Segmented } from './controls.js';
import { CurveEditor } from './curve_editor.js';
import { SoftSearch } from './soft_oc_view.js';
import { reading } from '../state/hardware.js';
import { toast } from '../state/app.js';
import { t, tf } from '../i18n.js';

const DEFAULTS = { coreOffset: 0, memOffset: 0, powerPct: 100, tempLimit: null, fan: { mode: 'auto' } };

// The card's range for a setting, as the back end will fit it.
function ranges(state, limits) {
  const offset = (range, [lo, hi]) => (range ? [Math.max(range[0], lo), Math.min(range[1], hi)] : [0, 0]);
  const power = state.powerDefaultW > 0 && state.powerMinW != null && state.powerMaxW != null
    ? [Math.min(Math.ceil((state.powerMinW / state.powerDefaultW) * 100), 100), Math.max(Math.floor((state.powerMaxW / state.powerDefaultW) * 100), 100)]
    : [100, 100];
  return {
    core: offset(state.coreOffsetRange, limits.core),
    mem: offset(state.memOffsetRange, limits.mem),
    power,
    temp: state.tempTargetRange,
    fanMin: state.fanRange ? state.fanRange[0] : 30,
  };
}

function Slider({ label, min, max, value, unit, onChange, disabled, testid }) {
  return html`<div class="oc-row">
    <span class="oc-label">${label}</span>
    <div class="slider">
      <input type="range" min=${min} max=${max} step="1" value=${value} disabled=${disabled || min === max}
        aria-label=${label} data-testid=${testid} onInput=${(e) => onChange(Number(e.currentTarget.value))} />
      <span class="value">${value > 0 && unit === 'МГц' ? '+' : ''}${value} ${unit}</span>
    </div>
    <span class="tag">${min === max ? t('карта не сообщает') : `${min} … ${max}`}</span>
  </div>`;
}

function FanMode({ fan, fanMin, onChange }) {
  const modes = [
    { value: 'auto', label: t('Авто') },
    { value: 'fixed', label: t('Постоянные') },
    { value: 'curve', label: t('Кривая') },
  ];
  const choose = (mode) => {
    if (mode === 'auto') onChange({ mode });
    if (mode === 'fixed') onChange({ mode, pct: Math.max(fanMin, 50) });
    if (mode === 'curve') onChange({ mode, points: [[40, Math.max(fanMin, 30)], [70, 60], [85, 100]] });
  };
  return html`<div class="oc-row">
    <span class="oc-label">${t('Вентиляторы')}</span>
    <${Segmented} value=${fan.mode} options=${modes} onChange=${choose} testid="oc-fan-mode" />
  </div>
  ${fan.mode === 'fixed'
    ? html`<${Slider} label=${t('Обороты')} min=${fanMin} max=${100} value=${fan.pct} unit="%" testid="oc-fan-pct"
        onChange=${(pct) => onChange({ mode: 'fixed', pct })} />`
    : null}
  ${fan.mode === 'curve'
    ? html`<${CurveEditor} points=${fan.points} onChange=${(points) => onChange({ mode: 'curve', points })} testid="oc-curve" />`
    : null}`;
}

function Profiles({ profiles, current, onLoad, onSaved }) {
  const [name, setName] = useState('');
  const save = async (list) => {
    try {
      await invoke('oc_profiles_save', { list });
      onSaved();
    } catch (error) {
      toast('error', error, t('Профили не сохранились'));
    }
  };
  return html`<div class="card" data-testid="oc-profiles">
    <div class="oc-row"><b>${t('Профили разгона')}</b></div>
    ${profiles.length
      ? profiles.map((p, i) => html`<div class="oc-row" key=${i} data-testid="oc-profile">
          <span class="oc-label">${p.name || t('без имени')}</span>
          <span class="tag">${tf('ядро {c} МГц, память {m} МГц, мощность {p} %', { c: p.settings.coreOffset, m: p.settings.memOffset, p: p.settings.powerPct })}</span>
          <span class="oc-end">
            <${Button} kind="subtle" onClick=${() => onLoad(p.settings)}>${t('Загрузить')}<//>
            <${Button} kind="subtle icon" icon="trash" title=${t('Удалить')} onClick=${() => save(profiles.filter((_, j) => j !== i))} />
          </span>
        </div>`)
      : html`<div class="tag">${t('Сохранённых профилей нет.')}</div>`}
    <div class="oc-row">
      <div class="textbox"><input value=${name} placeholder=${t('Имя профиля')} data-testid="oc-profile-name"
        onInput=${(e) => setName(e.currentTarget.value)} /></div>
      <${Button} icon="plus" disabled=${!name.trim()} testid="oc-profile-save"
        onClick=${() => { save([...profiles, { name: name.trim(), settings: current }]); setName(''); }}>${t('Сохранить текущие')}<//>
    </div>
  </div>`;
}

function NvidiaCard({ gpu, position, limits, busy, onApply, onReset }) {
  const state = gpu.state;
  const r = ranges(state, limits);
  const [edit, setEdit] = useState(() => ({ ...DEFAULTS, coreOffset: state.coreOffset ?? 0, memOffset: state.memOffset ?? 0 }));
  const set = (patch) => setEdit((e) => ({ ...e, ...patch }));
  return html`<div class="card oc-card" data-testid="oc-card" data-gpu=${position}>
    <div class="oc-head">
      <div><div class="oc-name">${gpu.name}</div>
        <div class="tag">${[reading(state.temp, '°C'), reading(state.coreMhz, 'МГц'), reading(state.load, '%'), reading(state.powerW, 'Вт', 1)].join(' · ')}</div></div>
    </div>
    <${Slider} label=${t('Частота ядра')} min=${r.core[0]} max=${r.core[1]} value=${edit.coreOffset} unit="МГц" testid="oc-core"
      onChange=${(v) => set({ coreOffset: v })} />
    <${Slider} label=${t('Частота памяти')} min=${r.mem[0]} max=${r.mem[1]} value=${edit.memOffset} unit="МГц" testid="oc-mem"
      onChange=${(v) => set({ memOffset: v })} />
    <${Slider} label=${t('Лимит мощности')} min=${r.power[0]} max=${r.power[1]} value=${edit.powerPct} unit="%" testid="oc-power"
      onChange=${(v) => set({ powerPct: v })} />
    ${r.temp
      ? html`<${Slider} label=${t('Температурный лимит')} min=${r.temp[0]} max=${r.temp[1]}
          value=${edit.tempLimit ?? state.tempTarget ?? r.temp[1]} unit="°C" testid="oc-temp" onChange=${(v) => set({ tempLimit: v })} />`
      : null}
    <${FanMode} fan=${edit.fan} fanMin=${r.fanMin} onChange=${(fan) => set({ fan })} />
    <div class="oc-actions">
      <${Button} kind="accent" icon="check" disabled=${busy} testid="oc-apply" onClick=${() => onApply(position, edit, setEdit)}>${t('Применить')}<//>
      <${Button} icon="undo" disabled=${busy} testid="oc-reset" onClick=${() => { setEdit(DEFAULTS); onReset(position); }}>${t('Сбросить')}<//>
    </div>
    <${Profiles} profiles=${gpu.profiles} current=${edit} onLoad=${(s) => setEdit(s)} onSaved=${gpu.refresh} />
  </div>`;
}

export function OverclockView() {
  const [info, refresh] = usePoll('oc_info', 2000);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState(null);
  const v = info.value;

  const apply = async (gpu, settings, setEdit) => {
    setBusy(true);
    setMessage(null);
    try {
      const fitted = await invoke('oc_apply', { gpu, settings });
      setEdit(fitted);
      setMessage({ severity: 'success', text: t('Настройки применены') });
    } catch (error) {
      setMessage({ severity: 'error', title: t('Не всё применилось'), text: error });
    } finally {
      setBusy(false);
      refresh();
    }
  };
  const reset = async (gpu) => {
    setBusy(true);
    setMessage(null);
    try {
      await invoke('oc_reset', { gpu });
      setMessage({ severity: 'success', text: t('Заводские настройки возвращены') });
    } catch (error) {
      setMessage({ severity: 'error', title: t('Сброс не удался'), text: error });
    } finally {
      setBusy(false);
      refresh();
    }
  };

  if (info.error) return html`<${InfoBar} severity="error" title=${t('Сведения о видеокартах не получены')} testid="oc-error">${info.error}<//>`;
  if (!v) return html`<div class="empty">${t('Читаю видеокарты…')}</div>`;
  const nvidia = v.gpus.filter((g) => g.supported);
  return html`<div data-testid="hw-overclock">
    <div class="oc-badges">
      ${v.dry ? html`<${Badge} kind="caution">${t('Пробный режим: в железо ничего не записывается')}<//>` : null}
      ${v.softRunning ? html`<${Badge} kind="accent">${t('Идёт мягкий разгон')}<//>` : null}
    </div>
    ${v.elevated ? null : html`<${InfoBar} severity="warning" title=${t('Нужны права администратора')}>${t('Без них драйвер не даст изменить частоты и лимиты.')}<//>`}
    ${v.recovered ? html`<${InfoBar} severity="warning" title=${t('Прерванный разгон отменён')}>${v.recovered}<//>` : null}
    ${message ? html`<${InfoBar} severity=${message.severity} title=${message.title} testid="oc-message" onClose=${() => setMessage(null)}>${message.text}<//>` : null}
    ${nvidia.length === 0 ? html`<div class="empty">${t('Видеокарт NVIDIA не найдено.')}</div>` : null}
    ${nvidia.length ? html`<${SoftSearch} running=${v.softRunning}
        cards=${v.gpus.map((g, i) => ({ position: i, name: g.name, supported: g.supported })).filter((c) => c.supported)} />` : null}
    ${v.gpus.map((g, i) => g.supported
      ? html`<${NvidiaCard} key=${i} gpu=${{ ...g, profiles: v.profiles, refresh }} position=${i} limits=${v.limits}
          busy=${busy} onApply=${apply} onReset=${reset} />`
      : html`<div class="card card-row" key=${i} data-testid="oc-other">
          <div class="text"><div class="title">${g.name}</div><div class="desc">${g.note}</div></div>
        </div>`)}
  </div>`;
}
