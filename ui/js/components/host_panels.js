// The panels of a running maintenance mode: the pairing code with the ways to reach this PC, the
// internet status in words, the current helper and the maintenance log. Every text that came
// from the helper or the network is inserted as text.
import { html, useState } from '../lib/html.js';
import { Badge, Button, InfoBar } from './controls.js';
import { Icon } from './icons.js';
import { Avatar, PATH_WORDS, Row, yesNo } from './remote_parts.js';
import { NAT, REACH } from './net_check_view.js';
import { placeText } from './owner_consent.js';
import { PeerText } from './peer_text.js';
import { t } from '../i18n.js';

const INTERNET_STATE = {
  starting: { kind: 'verdict-caution', label: 'Подключается к интернету…' },
  ready: { kind: 'verdict-good', label: 'Доступен через интернет' },
  lan: { kind: 'verdict-bad', label: 'Через интернет не найти — только локальная сеть' },
};

// "2026-12-14 19:56:03" as "14.12.2026 19:56:03".
function logTime(ts) {
  const m = typeof ts === 'string' ? ts.match(/^(\d{4})-(\d{2})-(\d{2}) (.*)$/) : null;
  return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}` : ts;
}

// Whole seconds as "14:59".
export function countdown(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Copies `text` to the clipboard and says so on the button for a moment.
function CopyButton({ text, testid }) {
  const [state, setState] = useState('idle');
  const copy = () => {
    navigator.clipboard.writeText(text)
      .then(() => setState('done'), () => setState('failed'))
      .finally(() => setTimeout(() => setState('idle'), 2000));
  };
  const label = { idle: 'Копировать', done: 'Скопировано', failed: 'Не скопировалось' }[state];
  return html`<${Button} onClick=${copy} testid=${testid}>${t(label)}<//>`;
}

export function CodeCard({ info }) {
  const address = info.addresses?.[0];
  return html`<div class="card" data-testid="host-code-card">
    <h3 class="net-title">${t('Код для помощника')}</h3>
    <div class="host-code-line">
      <span class="host-code mono selectable" data-testid="host-code">${info.code}</span>
      <${CopyButton} text=${info.code} testid="host-code-copy" />
    </div>
    <p class="section-note">${t('Продиктуйте или отправьте код помощнику. Код действует, пока режим включён.')}</p>
    <${Row} label=${t('Порт')} testid="host-port">${String(info.port)}<//>
    <${Row} label=${t('Адрес в локальной сети')} testid="host-address">${address ?? t('не найден')}<//>
    ${info.firewall ? html`<${InfoBar} severity="warning" title=${t('Брандмауэр')} testid="host-firewall">${info.firewall}<//>` : null}
  </div>`;
}

export function InternetCard({ internet }) {
  if (!internet) {
    return html`<div class="card" data-testid="host-internet" data-state="none">
      <h3 class="net-title">${t('Через интернет')}</h3>
      <${Badge} kind="verdict-bad">${t('Не включилось — работает только локальная сеть')}<//>
    </div>`;
  }
  // A closed network is said once: the badge does not go on promising a connection.
  const state = INTERNET_STATE[internet.state === 'starting' && internet.reach === 'blocked' ? 'lan' : internet.state];
  const reach = REACH[internet.reach];
  return html`<div class="card" data-testid="host-internet" data-state=${internet.state}>
    <h3 class="net-title">${t('Через интернет')}</h3>
    <div class="net-verdict-head"><${Badge} kind=${state?.kind ?? ''}>${state ? t(state.label) : internet.state}<//></div>
    <${Row} label=${t('Доступность')} testid="host-reach">${reach ? t(reach.label) : t('проверяется…')}<//>
    <${Row} label=${t('Тип NAT')} testid="host-nat">${internet.nat ? t(NAT[internet.nat] ?? NAT.unknown) : t('проверяется…')}<//>
    <${Row} label=${t('IPv6')}>${yesNo(internet.ipv6)}<//>
    <${Row} label=${t('Проброс порта UPnP')}>${yesNo(internet.upnp)}<//>
    <${Row} label=${t('Запись в DHT')} testid="host-dht">${yesNo(internet.dht)}<//>
    <${Row} label=${t('Сервер-посредник')}>${yesNo(internet.relay)}<//>
    ${internet.error ? html`<div class="section-note net-error" data-testid="host-internet-error">${internet.error}</div>` : null}
  </div>`;
}

// The helper's login, code, computer and avatar are the helper's own words; address, path and
// place are what this PC saw.
export function HelperCard({ session, onKick, kicking }) {
  if (!session) {
    return html`<div class="card" data-testid="host-helper" data-connected="false">
      <h3 class="net-title">${t('Помощник')}</h3>
      <p class="section-note">${t('Пока никто не подключён. Когда помощник введёт код, Quorvant спросит вашего разрешения.')}</p>
    </div>`;
  }
  const { peer } = session;
  return html`<div class="card" data-testid="host-helper" data-connected="true">
    <div class="remote-head">
      <${Avatar} src=${peer.avatar} testid="host-peer-avatar" />
      <div class="remote-head-text">
        <h3 class="net-title">${t('Подключён помощник')}</h3>
        <div class="section-note">${t('Логин, код кабинета и имя компьютера помощник сообщил о себе сам — Quorvant их не проверяет.')}</div>
      </div>
      <${Button} kind="danger" onClick=${onKick} disabled=${kicking} testid="host-kick">${t('Отключить помощника')}<//>
    </div>
    <${Row} label=${t('Логин (со слов помощника)')} testid="host-peer-login"><${PeerText} text=${peer.login} /><//>
    <${Row} label=${t('Код кабинета (со слов помощника)')} testid="host-peer-cabinet"><span class="mono"><${PeerText} text=${peer.cabinet} /></span><//>
    <${Row} label=${t('Компьютер (со слов помощника)')} testid="host-peer-pc"><${PeerText} text=${peer.pc} /><//>
    <${Row} label=${t('Адрес')} testid="host-peer-ip">${peer.ip}<//>
    <${Row} label=${t('Путь')} testid="host-peer-path">${t(PATH_WORDS[peer.path] ?? peer.path)}<//>
    <${Row} label=${t('Место')} testid="host-peer-place">${placeText(peer)}<//>
    <${Row} label=${t('Подключён с')} testid="host-peer-since">${session.since}<//>
    <${Row} label=${t('Отключится без действий через')} testid="host-peer-idle">${countdown(session.idleLeft)}<//>
  </div>`;
}

export function LogCard({ log }) {
  return html`<div class="card" data-testid="host-log">
    <h3 class="net-title">${t('Журнал обслуживания')}</h3>
    ${!log?.length ? html`<p class="section-note">${t('Записей пока нет.')}</p>` : html`<ul class="host-log">
      ${log.map((entry, i) => html`<li key=${`${entry.ts}-${i}`} data-testid="host-log-entry" data-ok=${entry.ok ? 'true' : 'false'}>
        <span class=${`host-log-mark ${entry.ok ? 'ok' : 'failed'}`} title=${entry.ok ? t('Успешно') : t('Отказ или ошибка')}>
          <${Icon} name=${entry.ok ? 'check' : 'close'} /></span>
        <span class="host-log-ts">${logTime(entry.ts)}</span>
        <span class="host-log-who"><${PeerText} text=${entry.who} /></span>
        <span class="host-log-what"><${PeerText} text=${entry.what} /></span>
      </li>`)}
    </ul>`}
  </div>`;
}
