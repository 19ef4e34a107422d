// The helper's session as the owner sees it: who is connected, the access chosen for the session,
// the restore point, and what the helper has done so far.
import { html } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Badge, InfoBar } from './controls.js';
import { pathText } from './owner_consent.js';
import { PeerText } from './peer_text.js';
import { Avatar } from './remote_parts.js';
import { owner } from '../state/owner_bridge.js';
import { t, tf } from '../i18n.js';

const POLICY_TEXT = {
  ask: 'Спрашивать меня перед каждым применением',
  free: 'Работать без спроса',
};

function Helper({ peer }) {
  return html`<div class="owner-who" data-testid="session-helper">
    <${Avatar} src=${peer.avatar} testid="session-avatar" />
    <div>
      <div><span data-testid="session-login"><${PeerText} text=${peer.login} /></span> <span class="tag">${t('(так представился)')}</span></div>
      <div class="tag">${peer.ip} · ${pathText(peer.path)}</div>
    </div>
  </div>`;
}

function Point({ point }) {
  if (!point) return null;
  const severity = point.ok === true ? 'success' : point.ok === false ? 'warning' : 'info';
  const title = point.ok === false ? t('Точка восстановления не создана') : null;
  return html`<${InfoBar} severity=${severity} title=${title} testid="session-point">${point.text}<//>`;
}

function History({ history }) {
  if (!history.length) return null;
  return html`<div class="owner-history" data-testid="session-history">
    ${history.map((entry, i) => html`<div class="owner-history-row" key=${i} data-testid="session-command" data-ok=${entry.ok ? 'true' : 'false'}>
      <span class="t">${entry.description}</span>
      ${entry.ok ? html`<${Badge} kind="on">${t('сделано')}<//>` : html`<${Badge} kind="error">${t('не сделано')}<//>`}
      ${entry.error ? html`<div class="tag">${entry.error}</div>` : null}
    </div>`)}
  </div>`;
}

export function OwnerSessionView() {
  const { session, connected, ended, history } = useStore(owner);
  return html`<div class="card owner-session" data-testid="owner-session">
    <div class="title">${t('Сеанс помощи')}</div>
    ${connected
      ? html`<${Helper} peer=${connected} />`
      : html`<div class="tag" data-testid="session-none">${ended ? ended : t('Сейчас к этому ПК никто не подключён.')}</div>`}
    ${session ? html`<div class="tag" data-testid="session-policy">${tf('Доступ в этом сеансе: {policy}', { policy: t(POLICY_TEXT[session.policy]) })}</div>` : null}
    <${Point} point=${session?.point} />
    <${History} history=${history} />
  </div>`;
}
