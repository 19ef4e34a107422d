// The network check: runs the reachability probe through the bridge and shows the verdict in
// plain words, then what each check found. Texts from outside are inserted as text.
import { html } from '../lib/html.js';
import { createStore, useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Badge, Button, ErrorMessage, InfoBar, ProgressBar } from './controls.js';
import { Row, yesNo } from './remote_parts.js';
import { num } from '../lib/format.js';
import { t, tf } from '../i18n.js';

export const REACH = {
  direct: { kind: 'verdict-good', label: 'Компьютер доступен напрямую' },
  punch: { kind: 'verdict-good', label: 'Связь возможна через пробивку NAT' },
  relay: { kind: 'verdict-caution', label: 'Для связи нужен ретранслятор' },
  blocked: { kind: 'verdict-bad', label: 'Сеть закрывает UDP: связь через интернет невозможна' },
};

export const NAT = {
  none: 'Без NAT',
  easy: 'Простой NAT (адрес сохраняется)',
  hard: 'Строгий NAT (адрес меняется для каждого сервера)',
  udp_blocked: 'UDP закрыт',
  unknown: 'Не определён',
};

const ms = (value) => (typeof value === 'number' ? tf('{n} мс', { n: num(value) }) : '—');
const text = (value) => (typeof value === 'string' && value !== '' ? value : '—');

function Verdict({ result }) {
  const v = result.verdict ?? {};
  const reach = REACH[v.reach] ?? REACH.relay;
  const nat = typeof result.ipv4?.nat === 'string' ? result.ipv4.nat : 'unknown';
  return html`<div class="card" data-testid="net-verdict" data-reach=${v.reach}>
    <div class="net-verdict-head"><${Badge} kind=${reach.kind}>${t(reach.label)}<//></div>
    <${Row} label=${t('Тип NAT')} testid="verdict-nat">${t(NAT[nat] ?? NAT.unknown)}<//>
    <${Row} label=${t('Двойной NAT')} testid="verdict-double-nat">${yesNo(v.double_nat)}<//>
    <${Row} label=${t('Проброс порта UPnP')} testid="verdict-upnp">${yesNo(v.upnp)}<//>
    <${Row} label=${t('IPv6')} testid="verdict-ipv6">${yesNo(v.ipv6)}<//>
    <${Row} label=${t('DHT')} testid="verdict-dht">${yesNo(v.dht)}<//>
    <${Row} label=${t('Время проверки')}>${ms(result.elapsed_ms)}<//>
  </div>`;
}

function CheckError({ check }) {
  return check?.error ? html`<div class="section-note" data-testid="check-error"><${ErrorMessage} text=${check.error} /></div>` : null;
}

function Ipv4({ check }) {
  if (!check || check.error) return html`<${CheckError} check=${check} />`;
  return html`
    <${Row} label=${t('Локальный адрес')}>${check.local ? `${check.local}${check.local_port ? `:${check.local_port}` : ''}` : '—'}<//>
    <${Row} label=${t('Внешний адрес')} testid="ipv4-public">${text(check.public)}<//>
    <${Row} label=${t('Порт сохраняется')}>${check.port_preserved === null ? '—' : yesNo(check.port_preserved)}<//>
    <ul class="net-servers" data-testid="stun-list">${(check.stun ?? []).map((s, i) => html`<li key=${i} data-testid="stun-entry">
      <span class="tag">${s.server}</span>
      ${s.error ? html`<span class="net-error"><${ErrorMessage} text=${s.error} /></span>` : html`<span>${s.mapped} · ${ms(s.rtt_ms)}</span>`}
    </li>`)}</ul>`;
}

function Ipv6({ check }) {
  if (!check || check.error) return html`<${CheckError} check=${check} />`;
  return html`
    <${Row} label=${t('Глобальный адрес')} testid="ipv6-address">${check.address ?? t('нет')}<//>
    <${Row} label=${t('Ответ сервера STUN')}>${check.ok ? ms(check.rtt_ms) : t('нет')}<//>`;
}

function Upnp({ check }) {
  if (!check || check.error) return html`<${CheckError} check=${check} />`;
  if (!check.found) return html`<div class="section-note" data-testid="upnp-none">${t('Маршрутизатор с UPnP не найден.')}</div>`;
  const mapping = check.mapping;
  return html`
    <${Row} label=${t('Внешний адрес маршрутизатора')} testid="upnp-external">${text(check.external)}${check.external_shared ? ` (${t('частный: за ним ещё один NAT')})` : ''}<//>
    <${Row} label=${t('Пробный проброс порта')} testid="upnp-mapping">${mapping === null || mapping === undefined ? '—'
      : mapping.ok ? t('принят') : html`<span class="net-error"><${ErrorMessage} text=${mapping.error} /></span>`}<//>`;
}

function Dht({ check }) {
  if (!check) return null;
  return html`
    ${check.error ? html`<div class="section-note net-error" data-testid="dht-error"><${ErrorMessage} text=${check.error} /></div>` : null}
    <${Row} label=${t('Подключение')}>${ms(check.bootstrap_ms)}<//>
    <${Row} label=${t('Запись')}>${ms(check.put_ms)}<//>
    <${Row} label=${t('Чтение другим узлом')}>${ms(check.get_ms)}${'ok' in check && 'get_ms' in check ? ` · ${check.ok ? t('найдено') : t('не найдено')}` : ''}<//>`;
}

function Details({ result }) {
  const sections = [
    { key: 'ipv4', title: 'IPv4 и STUN', View: Ipv4 },
    { key: 'ipv6', title: 'IPv6', View: Ipv6 },
    { key: 'upnp', title: 'Маршрутизатор (UPnP)', View: Upnp },
    { key: 'dht', title: 'DHT', View: Dht },
  ];
  return html`<div class="cards">${sections.map(({ key, title, View }) => html`<div class="card" key=${key} data-testid=${`check-${key}`}>
    <h3 class="net-title">${t(title)}</h3>
    <${View} check=${result[key]} />
  </div>`)}</div>`;
}

// The check's state lives as long as the page: a check still running when the tab is left is
// shown again with it, and a second one never starts beside it.
const netCheck = createStore({ busy: false, result: null, error: null });

function startCheck() {
  if (netCheck.get().busy) return Promise.resolve();
  netCheck.set({ busy: true, error: null });
  return invoke('service_net_probe')
    .then((result) => netCheck.set({ busy: false, result, error: null }))
    .catch((error) => netCheck.set({ busy: false, error }));
}

export function NetCheckView() {
  const state = useStore(netCheck);
  const start = startCheck;
  return html`<section class="net-check" data-testid="net-check">
    <div class="section-head">
      <h2>${t('Проверка сети')}</h2>
      <${Button} kind="accent" icon="globe" onClick=${start} disabled=${state.busy} testid="net-check-start">${t('Проверить')}<//>
    </div>
    <p class="section-note">${t('Проверяет, пропускает ли сеть UDP, какой NAT стоит перед компьютером, работают ли IPv6, проброс портов UPnP и DHT.')}</p>
    ${state.busy ? html`<div class="card" data-testid="net-check-busy"><div>${t('Проверка идёт. Обычно она длится до минуты, а на медленной сети — дольше…')}</div><${ProgressBar} /></div>` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Проверка не выполнена')}>${state.error}<//>` : null}
    ${state.result && !state.busy ? html`<${Verdict} result=${state.result} /><${Details} result=${state.result} />` : null}
  </section>`;
}
