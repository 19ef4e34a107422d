// The helper's side: connecting to the owner's PC with the pairing code and the own account, the
// steps of the search, then the owner's PC as it reports itself, worked through remote commands.
// What the owner's PC says (its login, code and name, answers and errors) is inserted as text.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { usePoll } from '../lib/poll.js';
import { invoke } from '../api.js';
import { Button, InfoBar, ProgressBar } from './controls.js';
import { Field, PATH_WORDS, Row } from './remote_parts.js';
import { RemoteCatalog } from './remote_catalog.js';
import { connect, disconnect, helper, startHelperEvents, stopConnecting, takeClientInfo } from '../state/helper.js';
import { num } from '../lib/format.js';
import { t, tf } from '../i18n.js';

const STEPS = {
  connect: 'Соединяемся с ПК владельца…',
  search: 'Ищем ПК владельца через интернет…',
  consent: 'Ждём, когда владелец ПК разрешит подключение…',
};

function ConnectForm() {
  const [form, setForm] = useState({ code: '', addr: '', relay: '', login: '', password: '' });
  useEffect(() => {
    invoke('account_info').then((info) => setForm((f) => (f.login ? f : { ...f, login: info.login ?? '' })), () => {});
  }, []);
  const set = (key) => (value) => setForm((f) => ({ ...f, [key]: value }));
  const submit = (e) => {
    e.preventDefault();
    const args = { code: form.code, addr: form.addr, login: form.login, password: form.password };
    if (form.relay.trim()) args.relay = form.relay;
    setForm((f) => ({ ...f, password: '' }));
    connect(args);
  };
  return html`<form class="card remote-form" onSubmit=${submit} data-testid="helper-form">
    <h3 class="net-title">${t('Помочь другому ПК')}</h3>
    <p class="section-note">${t('Введите код, который назвал владелец ПК, и логин с паролем своего кабинета. Адрес нужен, только если ПК в вашей локальной сети.')}</p>
    <div class="remote-fields">
      <${Field} label=${t('Код владельца')} value=${form.code} onInput=${set('code')} testid="helper-code" placeholder="XXXX-XXXX-XXXX-XXXX" />
      <${Field} label=${t('Адрес в сети (необязательно)')} value=${form.addr} onInput=${set('addr')} testid="helper-addr"
        placeholder="192.168.1.20" />
      <${Field} label=${t('Посредник (необязательно)')} value=${form.relay} onInput=${set('relay')} testid="helper-relay"
        placeholder="relay.example.org:3478" />
    </div>
    <div class="remote-fields">
      <${Field} label=${t('Ваш логин')} value=${form.login} onInput=${set('login')} testid="helper-own-login" autocomplete="username" />
      <${Field} label=${t('Ваш пароль')} type="password" value=${form.password} onInput=${set('password')} testid="helper-own-password"
        autocomplete="current-password" />
    </div>
    <div class="remote-actions">
      <${Button} kind="accent" type="submit" testid="helper-connect">${t('Подключиться')}<//>
    </div>
  </form>`;
}

function Connecting({ step }) {
  return html`<div class="card" data-testid="helper-progress" data-step=${step ?? ''}>
    <div class="remote-head">
      <div class="remote-head-text">
        <div>${t(STEPS[step] ?? 'Подключаемся…')}</div>
        <div class="section-note">${t('Поиск через интернет может занять до минуты.')}</div>
      </div>
      <${Button} onClick=${stopConnecting} testid="helper-stop">${t('Остановить поиск')}<//>
    </div>
    <${ProgressBar} />
  </div>`;
}

// The owner's login, code and computer name are what the owner's PC said about itself.
function SessionCard({ state }) {
  const host = state.host && typeof state.host === 'object' ? state.host : {};
  const text = (v) => (typeof v === 'string' && v ? v : '—');
  return html`<div class="card" data-testid="helper-session">
    <div class="remote-head">
      <div class="remote-head-text">
        <h3 class="net-title">${t('Подключено к ПК владельца')}</h3>
        <div class="section-note">${t('Логин, код кабинета и имя компьютера сообщил ПК владельца — Quorvant их не проверяет.')}</div>
      </div>
      <${Button} onClick=${() => disconnect()} testid="helper-disconnect">${t('Отключиться')}<//>
    </div>
    ${state.reconnecting
      ? html`<${InfoBar} severity="warning" testid="helper-reconnecting">${t('Связь прервалась — восстанавливаем…')}<//>` : null}
    <${Row} label=${t('Владелец (с его слов)')} testid="owner-login">${text(host.login)}<//>
    <${Row} label=${t('Код кабинета (с его слов)')} testid="owner-cabinet"><span class="mono">${text(host.cabinet)}</span><//>
    <${Row} label=${t('Компьютер (с его слов)')} testid="owner-pc">${text(host.pc)}<//>
    <${Row} label=${t('Путь')} testid="session-path">${t(PATH_WORDS[state.path] ?? state.path ?? '—')}<//>
    <${Row} label=${t('Задержка')} testid="session-rtt">${typeof state.rttMs === 'number' ? tf('{n} мс', { n: num(state.rttMs) }) : '—'}<//>
  </div>`;
}

export function HelperView() {
  const state = useStore(helper);
  useEffect(startHelperEvents, []);
  const connected = state.phase === 'connected';
  const [info] = usePoll('service_client_info', 2000, {}, connected);
  useEffect(() => takeClientInfo(info.value), [info.value]);
  return html`<section class="helper" data-testid="helper" data-phase=${state.phase}>
    ${state.bye !== null && !connected
      ? html`<${InfoBar} severity="warning" title=${t('Сеанс закончился')} testid="helper-bye">${state.bye}<//>` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Подключиться не удалось')} testid="helper-error">${state.error}<//>` : null}
    ${state.stopped && state.phase === 'idle'
      ? html`<${InfoBar} severity="info" testid="helper-stopped">${t('Поиск остановлен.')}<//>` : null}
    ${state.phase === 'idle' ? html`<${ConnectForm} />` : null}
    ${state.phase === 'connecting' ? html`<${Connecting} step=${state.step} />` : null}
    ${connected ? html`<${SessionCard} state=${state} /><${RemoteCatalog} />` : null}
  </section>`;
}
