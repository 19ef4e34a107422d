// The controls of a tweak's options (choice, multi, range, check), as the catalog defines them.
import { html } from '../lib/html.js';
import { Select, Toggle } from './controls.js';
import { optionDefs } from '../state/options.js';
import { t } from '../i18n.js';

function choices(def) {
  return Array.isArray(def.choices) ? def.choices.filter((c) => c && typeof c.id === 'string') : [];
}

function label(x) {
  return typeof x?.label === 'string' && x.label ? t(x.label) : x?.id ?? '';
}

function ChoiceOption({ def, value, onChange, asSelect }) {
  const list = choices(def);
  if (asSelect || list.length > 5)
    return html`<${Select} value=${value} label=${label(def)} testid=${`opt-${def.id}`}
      options=${list.map((c) => ({ value: c.id, label: label(c) }))} onChange=${onChange} />`;
  return html`<div class="option-choices" role="radiogroup" data-testid=${`opt-${def.id}`}>
    ${list.map((c) => html`<label class="check">
      <input type="radio" name=${`opt-${def.id}`} value=${c.id} checked=${value === c.id} onChange=${() => onChange(c.id)} />
      <span>${label(c)}${typeof c.hint === 'string' && c.hint ? html`<span class="hint">${t(c.hint)}</span>` : null}</span>
    </label>`)}
  </div>`;
}

function MultiOption({ def, value, onChange }) {
  const selected = Array.isArray(value) ? value : [];
  const flip = (id, on) => {
    const next = choices(def).map((c) => c.id).filter((x) => (x === id ? on : selected.includes(x)));
    onChange(next);
  };
  return html`<div class="option-choices" data-testid=${`opt-${def.id}`}>
    ${choices(def).map((c) => html`<label class="check">
      <input type="checkbox" value=${c.id} checked=${selected.includes(c.id)} onChange=${(e) => flip(c.id, e.currentTarget.checked)} />
      <span>${label(c)}${typeof c.hint === 'string' && c.hint ? html`<span class="hint">${t(c.hint)}</span>` : null}</span>
    </label>`)}
  </div>`;
}

function RangeOption({ def, value, onChange }) {
  const min = Number.isFinite(Number(def.min)) ? Number(def.min) : 0;
  const max = Number.isFinite(Number(def.max)) ? Number(def.max) : 100;
  const step = Number(def.step) > 0 ? Number(def.step) : 1;
  const unit = typeof def.unit === 'string' ? def.unit : '';
  return html`<div class="slider">
    <input type="range" min=${min} max=${max} step=${step} value=${value} data-testid=${`opt-${def.id}`}
      onInput=${(e) => onChange(Number(e.currentTarget.value))} aria-label=${label(def)} />
    <span class="value">${value}${unit ? ` ${t(unit)}` : ''}</span>
  </div>`;
}

export function OptionForm({ tweak, values, onChange }) {
  const defs = optionDefs(tweak);
  if (!defs.length) return null;
  const set = (id) => (v) => onChange({ ...values, [id]: v });
  return html`<div class="options" data-testid="options">
    ${defs.map((def) => html`<div class="option">
      ${def.type === 'check'
        ? html`<div>
            <${Toggle} checked=${values[def.id] === true} onChange=${set(def.id)} label=${label(def)} testid=${`opt-${def.id}`}
              onText=${label(def)} offText=${label(def)} />
            ${typeof def.hint === 'string' && def.hint ? html`<div class="tag">${t(def.hint)}</div>` : null}
          </div>`
        : html`<div class="option-label">${label(def)}</div>
          ${def.type === 'choice' ? html`<${ChoiceOption} def=${def} value=${values[def.id]} onChange=${set(def.id)} asSelect=${tweak.ui === 'select'} />` : null}
          ${def.type === 'multi' ? html`<${MultiOption} def=${def} value=${values[def.id]} onChange=${set(def.id)} />` : null}
          ${def.type === 'range' ? html`<${RangeOption} def=${def} value=${values[def.id]} onChange=${set(def.id)} />` : null}`}
    </div>`)}
  </div>`;
}
