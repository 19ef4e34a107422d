// Texts a helper sent about itself (login, account code, computer name) and log entries that
// carry them: each in an element of its own, left to right and isolated from its surroundings,
// so that no character in it can reorder or hide what the owner reads around it.
import { html } from '../lib/html.js';
import { t } from '../i18n.js';

export function PeerText({ text, testid }) {
  return html`<bdi dir="ltr" class="peer-text" data-testid=${testid}>${text ?? ''}</bdi>`;
}

// The label `ru` with {name} placeholders: the helper's texts from `peer` each in a PeerText,
// `plain` values as they are; a list of parts to render.
export function peerSentence(ru, peer = {}, plain = {}) {
  return t(ru).split(/(\{\w+\})/).filter((part) => part !== '').map((part) => {
    const key = part.startsWith('{') ? part.slice(1, -1) : null;
    if (key !== null && key in peer) return html`<${PeerText} text=${peer[key]} testid=${`peer-${key}`} />`;
    if (key !== null && key in plain) return String(plain[key]);
    return part;
  });
}
