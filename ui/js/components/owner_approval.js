// Under the "ask" policy: one change the helper wants to make, put to the owner. Not allowing is
// the focused, harmless answer; no answer within the wait counts as not allowing.
import { html } from '../lib/html.js';
import { Button, Dialog } from './controls.js';
import { Countdown } from './owner_countdown.js';
import { answerApproval } from '../state/owner_bridge.js';
import { t, tf } from '../i18n.js';

export function ApprovalDialog({ approval, helper }) {
  const refuse = () => answerApproval(false);
  return html`<${Dialog} title=${t('Помощник просит разрешения')} onClose=${refuse} testid="owner-approval"
    footer=${html`
      <${Countdown} until=${approval.until} text="Без ответа — отказ через {s} с" />
      <${Button} kind="accent" isDefault onClick=${refuse} testid="approval-refuse">${t('Не разрешать')}<//>
      <${Button} kind="danger" onClick=${() => answerApproval(true)} testid="approval-allow">${t('Разрешить')}<//>`}>
    ${helper ? html`<div class="tag" data-testid="approval-helper">${tf('Помощник, назвавшийся «{login}», хочет:', { login: helper })}</div>` : null}
    <div class="owner-change" data-testid="approval-description">${approval.description}</div>
    ${approval.details.length
      ? html`<ul class="owner-details" data-testid="approval-details">${approval.details.map((line) => html`<li>${line}</li>`)}</ul>`
      : null}
  <//>`;
}
