// The question a helper's request to connect puts to the owner: what the helper says about
// itself, kept apart from what this PC observed, the access policy and the restore point.
import { html, useState } from '../lib/html.js';
import { Button, Dialog } from './controls.js';
import { Countdown } from './owner_countdown.js';
import { PeerText } from './peer_text.js';
import { Avatar } from './remote_parts.js';
import { answerConsent, restorePointPreference } from '../state/owner_bridge.js';
import { t } from '../i18n.js';

const PATH_TEXT = {
  tcp: 'Локальная сеть, прямое соединение',
  lan: 'Локальная сеть',
  direct: 'Интернет, напрямую',
  relay: 'Интернет, через сервер-посредник',
};

export function pathText(path) {
  return PATH_TEXT[path] ? t(PATH_TEXT[path]) : path;
}

export function placeText(peer) {
  if (peer.place) return peer.place;
  if (peer.path === 'relay') return t('Через сервер-посредник — место не определить');
  return t('Место не определилось');
}

function Claims({ peer }) {
  return html`<section class="owner-claims" data-testid="helper-claims">
    <div class="section-title">${t('Помощник представился:')}</div>
    <div class="owner-who">
      <${Avatar} src=${peer.avatar} testid="helper-avatar" />
      <div class="kv small">
        <span class="k">${t('Имя')}</span><span class="v" data-testid="helper-login"><${PeerText} text=${peer.login} /></span>
        <span class="k">${t('Код кабинета')}</span><span class="v" data-testid="helper-cabinet"><${PeerText} text=${peer.cabinet} /></span>
        <span class="k">${t('Компьютер')}</span><span class="v" data-testid="helper-pc"><${PeerText} text=${peer.pc} /></span>
      </div>
    </div>
    <div class="tag">${t('Это помощник сообщил о себе сам, программа этого не проверяла. Подключиться можно было только с кодом сопряжения, который вы передали.')}</div>
  </section>`;
}

function Observed({ peer }) {
  return html`<section class="owner-observed" data-testid="helper-observed">
    <div class="section-title">${t('Что видит этот ПК:')}</div>
    <div class="kv small">
      <span class="k">${t('Адрес')}</span><span class="v" data-testid="helper-ip">${peer.ip}</span>
      <span class="k">${t('Путь')}</span><span class="v" data-testid="helper-path">${pathText(peer.path)}</span>
      <span class="k">${t('Место')}</span><span class="v" data-testid="helper-place">${placeText(peer)}</span>
    </div>
  </section>`;
}

function PolicyChoice({ policy, onChange }) {
  const option = (value, label) => html`<label class="check">
    <input type="radio" name="owner-policy" value=${value} checked=${policy === value} data-testid=${`policy-${value}`}
      onChange=${() => onChange(value)} />
    <span>${t(label)}</span>
  </label>`;
  return html`<div class="option-choices" role="radiogroup" aria-label=${t('Доступ в этом сеансе')} data-testid="owner-policy">
    ${option('ask', 'Спрашивать меня перед каждым применением')}
    ${option('free', 'Работать без спроса')}
  </div>`;
}

// The open question; refusing is the focused, harmless answer.
export function ConsentDialog({ consent }) {
  const [policy, setPolicy] = useState('ask');
  const [restorePoint, setRestorePoint] = useState(true);
  const always = restorePointPreference() === 'always';
  const refuse = () => answerConsent(false);
  return html`<${Dialog} title=${t('Помощник просит подключиться')} onClose=${refuse} testid="owner-consent"
    footer=${html`
      <${Countdown} until=${consent.until} text="Вопрос закроется через {s} с" />
      <${Button} kind="accent" isDefault onClick=${refuse} testid="consent-refuse">${t('Не пускать')}<//>
      <${Button} kind="danger" onClick=${() => answerConsent(true, { policy, restorePoint })} testid="consent-allow">${t('Разрешить')}<//>`}>
    <${Claims} peer=${consent.peer} />
    <${Observed} peer=${consent.peer} />
    <div class="section-title owner-q-title">${t('Доступ в этом сеансе')}</div>
    <${PolicyChoice} policy=${policy} onChange=${setPolicy} />
    ${always
      ? html`<div class="tag" data-testid="point-always">${t('Перед первым изменением будет создана точка восстановления (так задано в настройках).')}</div>`
      : html`<label class="check">
          <input type="checkbox" checked=${restorePoint} data-testid="consent-restore-point" onChange=${(e) => setRestorePoint(e.currentTarget.checked)} />
          <span>${t('Сначала создать точку восстановления')}</span>
        </label>`}
  <//>`;
}
