// Fan control: the companion's temperatures, fans and fan controls with the targets fan control
// drives them to, the fan driver's presence and installation, and the fan profiles (a fixed duty
// or a curve over a chosen sensor per control).
import { html, useEffect, useState } from '../lib/html.js';
import { usePoll } from '../lib/poll.js';
import { invoke } from '../api.js';
import { Badge, Button, InfoBar, Select, Toggle } from './controls.js';
import { CurveEditor } from './curve_editor.js';
import { PawnioCard } from './pawnio_card.js';
import { reading } from '../state/hardware.js';
import { toast } from '../state/app.js';
import { fanModeWord } from '../lib/words.js';
import { t } from '../i18n.js';

const MODES = [
  { value: 'auto', label: 'Авто' },
  { value: 'fixed', label: 'Постоянные' },
  { value: 'curve', label: 'Кривая' },
];

function Controls({ controls }) {
  return html`<h2 class="section-title">${t('Вентиляторы')}</h2>
    <div class="cards" data-testid="fan-controls">
      ${controls.length
        ? controls.map((c) => html`<div class="card card-row" key=${c.id} data-testid="fan-control" data-id=${c.id}>
            <div class="text"><div class="title">${c.name}</div><div class="desc">${c.hw}</div></div>
            <div class="end">
              <span class="tag">${reading(c.rpm, 'об/мин')}</span>
              <span>${reading(c.value, '%')}</span>
              ${c.target != null ? html`<${Badge} kind="on">${t('цель')} ${reading(c.target, '%')}<//>` : null}
              ${c.gpu ? html`<${Badge}>${t('видеокарта: в разделе «Разгон»')}<//>` : html`<${Badge}>${t(fanModeWord(c.mode))}<//>`}
            </div>
          </div>`)
        : html`<div class="empty">${t('Помощник не нашёл управляемых вентиляторов.')}</div>`}
    </div>`;
}

function RuleEditor({ control, rule, temps, onChange }) {
  const r = rule ?? { mode: 'auto', pct: 0, sensor: '', points: [] };
  const choose = (mode) => {
    if (mode === 'fixed') onChange({ ...r, mode, pct: r.pct || 50 });
    else if (mode === 'curve')
      onChange({ ...r, mode, sensor: r.sensor || temps[0]?.id || '', points: r.points.length >= 2 ? r.points : [[40, 30], [70, 60], [85, 100]] });
    else onChange({ ...r, mode });
  };
  return html`<div class="fan-rule" data-testid="fan-rule" data-id=${control.id}>
    <div class="oc-row">
      <span class="oc-label">${control.name}<span class="tag"> · ${control.hw}</span></span>
      <${Select} value=${r.mode} options=${MODES.map((m) => ({ value: m.value, label: t(m.label) }))} onChange=${choose}
        label=${t('Режим')} testid="fan-rule-mode" />
      ${r.mode === 'fixed'
        ? html`<div class="slider"><input type="range" min="0" max="100" value=${r.pct} data-testid="fan-rule-pct" aria-label=${t('Обороты')}
            onInput=${(e) => onChange({ ...r, pct: Number(e.currentTarget.value) })} /><span class="value">${r.pct} %</span></div>`
        : null}
      ${r.mode === 'curve'
        ? html`<${Select} value=${r.sensor} label=${t('Датчик')} testid="fan-rule-sensor" onChange=${(sensor) => onChange({ ...r, sensor })}
            options=${temps.map((s) => ({ value: s.id, label: `${s.hw}: ${s.name}` }))} />`
        : null}
    </div>
    ${r.mode === 'curve' ? html`<${CurveEditor} points=${r.points} maxTemp=${120} onChange=${(points) => onChange({ ...r, points })} />` : null}
  </div>`;
}

export function FansView() {
  const [info, refresh] = usePoll('fans_info', 2000);
  const [config, setConfig] = useState(null); // the edited configuration
  const [selected, setSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState(null);
  const v = info.value;
  useEffect(() => { if (v && config === null) setConfig(v.config); }, [v]);

  const save = async (next) => {
    setBusy(true);
    setMessage(null);
    try {
      await invoke('fans_save', { config: next });
      setConfig(next);
      setMessage({ severity: 'success', text: next.enabled ? t('Управление вентиляторами включено') : t('Настройки сохранены') });
    } catch (error) {
      setMessage({ severity: 'error', title: t('Не сохранилось'), text: error });
    } finally {
      setBusy(false);
      refresh();
    }
  };
  const stop = async () => {
    setBusy(true);
    try {
      await invoke('fans_stop');
      setConfig((c) => ({ ...c, enabled: false }));
      setMessage({ severity: 'success', text: t('Вентиляторы отданы автоматике') });
    } catch (error) {
      toast('error', error, t('Остановить не удалось'));
    } finally {
      setBusy(false);
      refresh();
    }
  };

  if (info.error) return html`<${InfoBar} severity="error" title=${t('Сведения о вентиляторах не получены')}>${info.error}<//>`;
  if (!v || !config) return html`<div class="empty">${t('Спрашиваю помощника датчиков…')}</div>`;
  const controls = v.controls.filter((c) => !c.gpu);
  const profile = config.profiles[selected];
  const setProfile = (patch) => setConfig((c) => ({ ...c, profiles: c.profiles.map((p, i) => (i === selected ? { ...p, ...patch } : p)) }));
  const addProfile = () => {
    const name = `${t('Профиль')} ${config.profiles.length + 1}`;
    setConfig((c) => ({ ...c, profiles: [...c.profiles, { name, fans: {} }], active: c.active ?? name }));
    setSelected(config.profiles.length);
  };
  const removeProfile = () => {
    setConfig((c) => ({ ...c, profiles: c.profiles.filter((_, i) => i !== selected), active: c.active === profile.name ? null : c.active }));
    setSelected(0);
  };

  return html`<div data-testid="hw-fans">
    ${!v.available ? html`<${InfoBar} severity="warning" title=${t('Помощник датчиков не отвечает')} testid="fans-error">${v.error}<//>` : null}
    ${v.available ? html`<${PawnioCard} present=${v.pawnio} onDone=${refresh} />` : null}
    ${v.dry ? html`<${InfoBar} severity="info">${t('Пробный режим: команды вентиляторам не записываются в железо.')}<//>` : null}
    ${message ? html`<${InfoBar} severity=${message.severity} title=${message.title} testid="fans-message" onClose=${() => setMessage(null)}>${message.text}<//>` : null}
    <${Controls} controls=${v.controls} />
    <h2 class="section-title">${t('Профили')}</h2>
    <div class="card" data-testid="fan-profiles">
      <div class="oc-row">
        <${Toggle} checked=${config.enabled} label=${t('Управление вентиляторами')} testid="fans-enabled"
          onChange=${(enabled) => save({ ...config, enabled })} disabled=${busy} />
        <span class="oc-label">${t('Активный профиль')}</span>
        <${Select} value=${config.active ?? ''} label=${t('Активный профиль')} testid="fans-active"
          options=${[{ value: '', label: t('нет') }, ...config.profiles.map((p) => ({ value: p.name, label: p.name }))]}
          onChange=${(active) => setConfig((c) => ({ ...c, active: active || null }))} />
        <span class="oc-end">
          <${Button} icon="plus" onClick=${addProfile} testid="fans-add-profile">${t('Профиль')}<//>
          <${Button} kind="accent" icon="check" disabled=${busy} onClick=${() => save(config)} testid="fans-save">${t('Сохранить')}<//>
          <${Button} disabled=${busy} onClick=${stop} testid="fans-stop">${t('Отдать автоматике')}<//>
        </span>
      </div>
      ${config.profiles.length
        ? html`<div class="oc-row">
            <${Select} value=${String(selected)} label=${t('Профиль')} testid="fans-profile"
              options=${config.profiles.map((p, i) => ({ value: String(i), label: p.name }))} onChange=${(i) => setSelected(Number(i))} />
            <div class="textbox"><input value=${profile?.name ?? ''} aria-label=${t('Имя профиля')} data-testid="fans-profile-name"
              onInput=${(e) => setProfile({ name: e.currentTarget.value })} /></div>
            <${Button} kind="subtle icon" icon="trash" title=${t('Удалить профиль')} onClick=${removeProfile} />
          </div>
          ${controls.map((c) => html`<${RuleEditor} key=${c.id} control=${c} rule=${profile?.fans[c.id]} temps=${v.temps}
            onChange=${(rule) => setProfile({ fans: { ...profile.fans, [c.id]: rule } })} />`)}`
        : html`<div class="tag">${t('Профилей пока нет: добавьте профиль и задайте каждому вентилятору режим.')}</div>`}
    </div>
  </div>`;
}
