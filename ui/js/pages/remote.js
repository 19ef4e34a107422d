// Remote help: help between two copies of the program over the network. Its network check tells
// how well this PC can be reached over the internet.
import { html } from '../lib/html.js';
import { NetCheckView } from '../components/net_check_view.js';
import { t } from '../i18n.js';

export function RemotePage() {
  return html`<div class="page" data-testid="page-remote">
    <div class="page-header">
      <div>
        <h1 class="page-title">${t('Удалённая помощь')}</h1>
        <p class="page-lede">${t('Связь с помощником через интернет или локальную сеть.')}</p>
      </div>
    </div>
    <${NetCheckView} />
  </div>`;
}
