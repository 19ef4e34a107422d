// The owner's maintenance mode: turned on with the local account's login and password, then the
// code, the ways to reach this PC, the current helper and the maintenance log, refreshed every
// second while the mode is on and at once on the bridge's notices.
import { html, useCallback, useEffect, useRef, useState } from '../lib/html.js';
import { invoke, listen } from '../api.js';
import { Button, ConfirmDialog, InfoBar, ProgressBar } from './controls.js';
import { Field } from './remote_parts.js';
import { CodeCard, HelperCard, InternetCard, LogCard } from './host_panels.js';
import { t } from '../i18n.js';

const POLL_MS = 1000;

// [info, show, refresh]: the latest status; `show` puts a status that a command answered in its
// place; `refresh` asks once, never twice at a time (a start holds the host lock for seconds, and
// a waiting call is not repeated until it answers).
function useHostInfo() {
  const [state, setState] = useState({ info: null, error: null, seq: 0 });
  const busy = useRef(false);
  const again = useRef(false);
  const alive = useRef(true);
  const refresh = useCallback(() => {
    if (busy.current) { again.current = true; return; }
    busy.current = true;
    invoke('service_host_info')
      .then((info) => { if (alive.current) setState((s) => ({ info, error: null, seq: s.seq + 1 })); })
      .catch((error) => { if (alive.current) setState((s) => ({ ...s, error, seq: s.seq + 1 })); })
      .finally(() => {
        busy.current = false;
        if (again.current && alive.current) { again.current = false; refresh(); }
      });
  }, []);
  useEffect(() => {
    alive.current = true;
    refresh();
    const stop = listen('service-event', refresh);
    return () => { alive.current = false; stop(); };
  }, []);
  useEffect(() => {
    if (!state.info?.enabled) return undefined;
    const timer = setTimeout(refresh, POLL_MS);
    return () => clearTimeout(timer);
  }, [state.seq]);
  const show = (info) => setState((s) => ({ info, error: null, seq: s.seq + 1 }));
  return [state, show, refresh];
}

function StartForm({ onStarted }) {
  const [form, setForm] = useState({ login: '', password: '', relay: '' });
  const [state, setState] = useState({ busy: false, error: null });
  useEffect(() => {
    invoke('account_info').then((info) => setForm((f) => (f.login ? f : { ...f, login: info.login ?? '' })), () => {});
  }, []);
  const set = (key) => (value) => setForm((f) => ({ ...f, [key]: value }));
  const start = (e) => {
    e.preventDefault();
    const args = { login: form.login, password: form.password };
    if (form.relay.trim()) args.relay = form.relay;
    setState({ busy: true, error: null });
    invoke('service_host_start', args)
      .then((info) => {
        setForm((f) => ({ ...f, password: '' }));
        setState({ busy: false, error: null });
        onStarted(info);
      })
      .catch((error) => setState({ busy: false, error }));
  };
  return html`<form class="card remote-form" onSubmit=${start} data-testid="host-start-form">
    <h3 class="net-title">${t('Включить режим обслуживания')}</h3>
    <p class="section-note">${t('Помощник сможет подключиться по коду, который появится здесь, и только с вашего разрешения. Введите логин и пароль своего кабинета.')}</p>
    <div class="remote-fields">
      <${Field} label=${t('Логин')} value=${form.login} onInput=${set('login')} testid="host-login" autocomplete="username" />
      <${Field} label=${t('Пароль')} type="password" value=${form.password} onInput=${set('password')} testid="host-password"
        autocomplete="current-password" />
      <${Field} label=${t('Посредник (необязательно)')} value=${form.relay} onInput=${set('relay')} testid="host-relay"
        placeholder="relay.example.org:3478" />
    </div>
    ${state.busy ? html`<div data-testid="host-starting"><div class="section-note">${t('Включается: проверка пароля и ключи занимают несколько секунд…')}</div><${ProgressBar} /></div>` : null}
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Режим не включился')} testid="host-start-error">${state.error}<//>` : null}
    <div class="remote-actions">
      <${Button} kind="accent" type="submit" disabled=${state.busy} testid="host-start">${t('Включить')}<//>
    </div>
  </form>`;
}

// What a command answered goes to the owner where they are looking.
function useAction(refresh) {
  const [state, setState] = useState({ busy: null, error: null });
  const run = (name) => {
    setState({ busy: name, error: null });
    invoke(name)
      .then(() => setState({ busy: null, error: null }), (error) => setState({ busy: null, error }))
      .finally(refresh);
  };
  return [state, run];
}

// Turning off while a helper works ends their session and voids the code, so it asks first.
function StopDialog({ onStop, onCancel }) {
  return html`<${ConfirmDialog} title=${t('Выключить режим обслуживания?')} danger confirmText=${t('Выключить')}
    onConfirm=${onStop} onCancel=${onCancel} testid="host-stop-dialog" confirmTestid="host-stop-confirm" cancelTestid="host-stop-cancel">
    <p>${t('Помощник будет отключён, а код перестанет действовать: чтобы подключиться снова, ему понадобится новый код.')}</p>
  <//>`;
}

// Sending the helper away ends their work at once, so it asks first too.
function KickDialog({ onKick, onCancel }) {
  return html`<${ConfirmDialog} title=${t('Отключить помощника?')} danger confirmText=${t('Отключить')}
    onConfirm=${onKick} onCancel=${onCancel} testid="host-kick-dialog" confirmTestid="host-kick-confirm" cancelTestid="host-kick-cancel">
    <p>${t('Сеанс помощника закончится. Код продолжит действовать, пока режим включён.')}</p>
  <//>`;
}

export function HostView() {
  const [host, show, refresh] = useHostInfo();
  const [action, run] = useAction(refresh);
  const [asking, setAsking] = useState(null);  // 'stop', 'kick' or null
  const info = host.info;
  if (!info) {
    return host.error
      ? html`<${InfoBar} severity="error" title=${t('Состояние режима не получено')}>${host.error}<//>`
      : html`<${ProgressBar} />`;
  }
  return html`<section class="host" data-testid="host" data-enabled=${info.enabled ? 'true' : 'false'}>
    ${action.error ? html`<${InfoBar} severity="error" testid="host-action-error">${action.error}<//>` : null}
    ${info.enabled
      ? html`<div class="card card-row host-on" data-testid="host-on">
          <div class="text"><div class="title">${t('Режим обслуживания включён')}</div>
            <div class="desc">${t('Пока режим включён, помощник может подключиться по коду.')}</div></div>
          <div class="end"><${Button} onClick=${() => (info.session ? setAsking('stop') : run('service_host_stop'))} disabled=${action.busy !== null}
            testid="host-stop">${t('Выключить')}<//></div>
        </div>
        <div class="remote-grid">
          <${CodeCard} info=${info} />
          <${InternetCard} internet=${info.internet} />
        </div>
        <${HelperCard} session=${info.session} onKick=${() => setAsking('kick')} kicking=${action.busy === 'service_host_kick'} />`
      : html`<${StartForm} onStarted=${show} />`}
    <${LogCard} log=${info.log} />
    ${asking === 'stop' ? html`<${StopDialog} onStop=${() => { setAsking(null); run('service_host_stop'); }} onCancel=${() => setAsking(null)} />` : null}
    ${asking === 'kick' ? html`<${KickDialog} onKick=${() => { setAsking(null); run('service_host_kick'); }} onCancel=${() => setAsking(null)} />` : null}
  </section>`;
}
