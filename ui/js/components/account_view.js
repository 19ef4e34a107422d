// The local account: its code, login, password and avatar. The back end checks every rule and
// its messages are shown as received; texts from outside are inserted as text.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Button, InfoBar, ProgressBar } from './controls.js';
import { Avatar, Field, Row } from './remote_parts.js';
import { t } from '../i18n.js';

// "2026-12-14" as "14.12.2026"; anything else as it came.
function russianDate(text) {
  const m = typeof text === 'string' ? text.match(/^(\d{4})-(\d{2})-(\d{2})$/) : null;
  return m ? `${m[3]}.${m[2]}.${m[1]}` : text || '—';
}

function Summary({ info }) {
  return html`<div class="card account-summary" data-testid="account-summary">
    <${Avatar} src=${info.avatar} testid="account-avatar" />
    <div class="account-facts">
      <${Row} label=${t('Код кабинета')} testid="account-code"><span class="mono">${info.code}</span><//>
      <${Row} label=${t('Логин')} testid="account-login">${info.login || t('не задан')}<//>
      <${Row} label=${t('Пароль')} testid="account-password">${info.hasPassword ? t('задан') : t('не задан')}<//>
      <${Row} label=${t('Создан')} testid="account-created">${russianDate(info.created)}<//>
    </div>
  </div>`;
}

// Login and password; the current password is asked once one is set.
function Credentials({ info, onSaved }) {
  const [form, setForm] = useState({ login: info.login, password: '', oldPassword: '' });
  const [state, setState] = useState({ busy: false, error: null, saved: false });
  const set = (key) => (value) => setForm((f) => ({ ...f, [key]: value }));
  const save = (e) => {
    e.preventDefault();
    const args = { login: form.login, password: form.password };
    if (info.hasPassword) args.oldPassword = form.oldPassword;
    setState({ busy: true, error: null, saved: false });
    invoke('account_set', args)
      .then((next) => {
        setForm({ login: next.login, password: '', oldPassword: '' });
        setState({ busy: false, error: null, saved: true });
        onSaved(next);
      })
      .catch((error) => setState({ busy: false, error, saved: false }));
  };
  return html`<form class="card remote-form" onSubmit=${save} data-testid="account-form">
    <h3 class="net-title">${info.hasPassword ? t('Сменить логин или пароль') : t('Задать логин и пароль')}</h3>
    <p class="section-note">${t('Логин и пароль нужны, чтобы включить режим обслуживания и чтобы помогать другому ПК.')}</p>
    <div class="remote-fields">
      <${Field} label=${t('Логин')} value=${form.login} onInput=${set('login')} testid="account-login-input" autocomplete="username" />
      ${info.hasPassword
        ? html`<${Field} label=${t('Текущий пароль')} type="password" value=${form.oldPassword} onInput=${set('oldPassword')}
            testid="account-old-password" autocomplete="current-password" />`
        : null}
      <${Field} label=${t('Новый пароль')} type="password" value=${form.password} onInput=${set('password')}
        testid="account-password-input" autocomplete="new-password" />
    </div>
    ${state.busy ? html`<${ProgressBar} />` : null}
    ${state.error ? html`<${InfoBar} severity="error" testid="account-error">${state.error}<//>` : null}
    ${state.saved ? html`<${InfoBar} severity="success" testid="account-saved">${t('Логин и пароль сохранены.')}<//>` : null}
    <div class="remote-actions">
      <${Button} kind="accent" type="submit" disabled=${state.busy} testid="account-save">${t('Сохранить')}<//>
    </div>
  </form>`;
}

// The avatar is read here and sent as a data URL; the back end decides what it accepts.
function AvatarCard({ info, onSaved }) {
  const [state, setState] = useState({ busy: false, error: null });
  const send = (dataUrl) => {
    setState({ busy: true, error: null });
    invoke('account_avatar', { dataUrl })
      .then((next) => { setState({ busy: false, error: null }); onSaved(next); })
      .catch((error) => setState({ busy: false, error }));
  };
  const pick = (e) => {
    const file = e.currentTarget.files[0];
    e.currentTarget.value = '';
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => send(String(reader.result));
    reader.onerror = () => setState({ busy: false, error: t('Файл не прочитался') });
    reader.readAsDataURL(file);
  };
  return html`<div class="card remote-form" data-testid="account-avatar-card">
    <h3 class="net-title">${t('Аватар')}</h3>
    <p class="section-note">${t('Картинка до 200 КБ; помощник или владелец ПК увидит её рядом с логином.')}</p>
    ${state.error ? html`<${InfoBar} severity="error" testid="avatar-error">${state.error}<//>` : null}
    <div class="remote-actions">
      <label class=${`btn ${state.busy ? 'disabled' : ''}`}>
        ${t('Выбрать картинку…')}
        <input type="file" accept="image/*" class="visually-hidden" disabled=${state.busy} onChange=${pick} data-testid="avatar-file" />
      </label>
      ${info.avatar ? html`<${Button} disabled=${state.busy} onClick=${() => send('')} testid="avatar-clear">${t('Убрать аватар')}<//>` : null}
    </div>
  </div>`;
}

export function AccountView() {
  const [state, setState] = useState({ info: null, error: null });
  useEffect(() => {
    invoke('account_info').then((info) => setState({ info, error: null }), (error) => setState({ info: null, error }));
  }, []);
  const saved = (info) => setState({ info, error: null });
  if (state.error) return html`<${InfoBar} severity="error" title=${t('Личный кабинет не открылся')} testid="account-load-error">${state.error}<//>`;
  if (!state.info) return html`<${ProgressBar} />`;
  return html`<section class="account" data-testid="account">
    <${Summary} info=${state.info} />
    <div class="cards remote-cards">
      <${Credentials} info=${state.info} onSaved=${saved} />
      <${AvatarCard} info=${state.info} onSaved=${saved} />
    </div>
  </section>`;
}
