// One tweak of a plan (a preset level or a profile): what the run will do with it.
import { html } from '../lib/html.js';
import { StatusBadge } from './controls.js';
import { tweakById } from '../state/catalog.js';
import { planAction } from '../state/presets.js';
import { t, tweakText } from '../i18n.js';

const PLAN_TEXT = {
  apply: 'будет применён',
  applied: 'уже применён',
  input: 'пропуск: нужен ввод данных',
  missing: 'пропуск: нет в этой версии',
};

// The tweak's title in the current language, or its id when this catalog has no such tweak.
export function titleOf(id) {
  const tweak = tweakById(id);
  return tweak ? tweakText(tweak, 'title') : id;
}

// `detail` is shown beside the title (the level of a preset item, the options of a profile entry).
export function PlanEntry({ entry, statuses, detail }) {
  const action = planAction(entry, statuses);
  return html`<div class=${`plan-item ${action === 'input' || action === 'missing' ? 'skip' : ''}`} data-testid="plan-item"
    data-id=${entry.id} data-action=${action}>
    <span class="t">${titleOf(entry.id)}</span>
    ${detail ? html`<span class="lv">${detail}</span>` : null}
    ${action === 'apply' || action === 'applied' ? html`<${StatusBadge} status=${statuses[entry.id]} />` : null}
    <span class="tag">${t(PLAN_TEXT[action])}</span>
  </div>`;
}
