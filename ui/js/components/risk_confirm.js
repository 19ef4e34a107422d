// The question before a risky tweak is applied: which tweak, how risky, what it changes.
import { html } from '../lib/html.js';
import { Badge, ConfirmDialog } from './controls.js';
import { t, tf, tweakText } from '../i18n.js';

const RISK = { caution: 'С осторожностью', expert: 'Для опытных' };

// Every risk the catalog states other than "safe" asks first.
export function isRisky(tweak) {
  return typeof tweak?.risk === 'string' && tweak.risk !== 'safe';
}

export function RiskConfirm({ tweak, onConfirm, onCancel }) {
  const why = tweakText(tweak, 'why');
  return html`<${ConfirmDialog} title=${tf('Применить «{name}»?', { name: tweakText(tweak, 'title') })}
    danger=${tweak.risk === 'expert'} confirmText=${t('Применить')} onConfirm=${onConfirm} onCancel=${onCancel}
    testid="risk-dialog" confirmTestid="risk-confirm" cancelTestid="risk-cancel">
    <div class="facts"><span class="fact"><span class="k">${t('Риск')}:</span>
      <${Badge} kind=${tweak.risk === 'expert' ? 'expert' : 'caution'}>${RISK[tweak.risk] ? t(RISK[tweak.risk]) : tweak.risk}<//></span></div>
    <div class="selectable" data-testid="risk-desc"><b>${t('Что изменится:')}</b> ${tweakText(tweak, 'desc')}</div>
    ${why ? html`<div class="selectable desc">${why}</div>` : null}
    ${tweak.reboot ? html`<div class="tag">${t('После применения понадобится перезагрузка.')}</div>` : null}
  <//>`;
}
