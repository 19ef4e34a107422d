// One tweak of a plan (a preset level or a profile): what the run will do with it.
import { html } from '../lib/html.js';
import { Badge, StatusBadge } from './controls.js';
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

const REMOVAL_TEXT = { apps: 'удаляет приложения', features: 'отключает компоненты Windows' };

// `detail` is shown beside the title (the level of a preset item, the options of a profile entry).
// With `onTick`, a tweak the run would apply has a tick box (`ticked`, unchangeable while
// `locked`); `removal` ("apps" or "features") marks a tweak that removes something.
export function PlanEntry({ entry, statuses, detail, ticked, onTick, locked, removal }) {
  const action = planAction(entry, statuses);
  const tickable = onTick && action === 'apply';
  const left = tickable && !ticked;
  return html`<div class=${`plan-item ${action === 'input' || action === 'missing' || left ? 'skip' : ''}`} data-testid="plan-item"
    data-id=${entry.id} data-action=${action} data-ticked=${tickable ? String(!!ticked) : undefined}>
    ${tickable
      ? html`<label class="check plan-tick"><input type="checkbox" checked=${!!ticked} disabled=${locked} data-testid="plan-tick"
          aria-label=${titleOf(entry.id)} onChange=${(e) => onTick(entry.id, e.currentTarget.checked)} /></label>`
      : onTick ? html`<span class="plan-tick" />` : null}
    <span class="t" title=${titleOf(entry.id)}>${titleOf(entry.id)}</span>
    ${removal ? html`<${Badge} kind="caution" testid="plan-removal">${t(REMOVAL_TEXT[removal])}<//>` : null}
    ${detail ? html`<span class="lv">${detail}</span>` : null}
    ${action === 'apply' || action === 'applied' ? html`<${StatusBadge} status=${statuses[entry.id]} />` : null}
    <span class="tag">${t(PLAN_TEXT[action])}</span>
  </div>`;
}
