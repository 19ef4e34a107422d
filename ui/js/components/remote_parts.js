// Small pieces shared by the remote-help views: labelled rows and fields, and an avatar that is
// shown only when it is a picture.
import { html } from '../lib/html.js';
import { Icon } from './icons.js';
import { t } from '../i18n.js';

export function Row({ label, children, testid }) {
  return html`<div class="net-row" data-testid=${testid}><span class="tag">${label}</span><span class="value">${children}</span></div>`;
}

export function Field({ label, value, onInput, type = 'text', testid, autocomplete = 'off', placeholder }) {
  return html`<label class="remote-field"><span>${label}</span><div class="textbox">
    <input type=${type} value=${value} autocomplete=${autocomplete} placeholder=${placeholder} spellcheck="false"
      data-testid=${testid} onInput=${(e) => onInput(e.currentTarget.value)} /></div></label>`;
}

// An avatar from outside goes only into an <img> and only as a picture's data URL.
export function Avatar({ src, testid }) {
  const picture = typeof src === 'string' && src.startsWith('data:image/');
  return html`<div class="remote-avatar" data-testid=${testid} data-empty=${picture ? 'false' : 'true'}>
    ${picture ? html`<img src=${src} alt="" />` : html`<${Icon} name="user" />`}
  </div>`;
}

// A connection's path in words.
export const PATH_WORDS = {
  tcp: 'Локальная сеть (TCP)',
  lan: 'Локальная сеть (QUIC)',
  direct: 'Интернет, напрямую',
  relay: 'Интернет, через сервер-посредник',
};

// yes/no in words.
export const yesNo = (value) => (value === true ? t('да') : t('нет'));
