// A tweak's options: their values on the page, remembered per tweak, and the "opts" texts
// a run passes to the script.
const STORAGE_KEY = 'quorvant.opts';

function remembered() {
  try {
    const value = JSON.parse(localStorage.getItem(STORAGE_KEY) || '{}');
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

// The option definitions of a tweak that the page can show (the catalog passes them through).
export function optionDefs(tweak) {
  if (!Array.isArray(tweak.options)) return [];
  return tweak.options.filter((o) => o && typeof o.id === 'string' && ['choice', 'multi', 'range', 'check'].includes(o.type));
}

function choiceIds(def) {
  return Array.isArray(def.choices) ? def.choices.filter((c) => c && typeof c.id === 'string').map((c) => c.id) : [];
}

function defaultValue(def) {
  switch (def.type) {
    case 'choice': {
      const ids = choiceIds(def);
      return ids.includes(def.default) ? def.default : (ids[0] ?? '');
    }
    case 'multi':
      return Array.isArray(def.default) ? def.default.filter((v) => choiceIds(def).includes(v)) : [];
    case 'range': {
      const n = Number(def.default);
      return Number.isFinite(n) ? n : Number(def.min) || 0;
    }
    case 'check':
      return def.default === true;
    default:
      return '';
  }
}

// Values to show: the last ones used for this tweak where still valid, else the defaults.
export function initialValues(tweak) {
  const saved = remembered()[tweak.id] ?? {};
  const values = {};
  for (const def of optionDefs(tweak)) {
    const v = saved[def.id];
    const ok =
      (def.type === 'choice' && choiceIds(def).includes(v)) ||
      (def.type === 'multi' && Array.isArray(v) && v.every((x) => choiceIds(def).includes(x))) ||
      (def.type === 'range' && typeof v === 'number') ||
      (def.type === 'check' && typeof v === 'boolean');
    values[def.id] = ok ? v : defaultValue(def);
  }
  return values;
}

export function defaultValues(tweak) {
  const values = {};
  for (const def of optionDefs(tweak)) values[def.id] = defaultValue(def);
  return values;
}

export function rememberValues(tweak, values) {
  const all = remembered();
  all[tweak.id] = values;
  localStorage.setItem(STORAGE_KEY, JSON.stringify(all));
}

// The "opts" object of run_tweak: every value a text (multi: ids joined by commas; check: 1 or 0).
export function toOpts(tweak, values) {
  const opts = {};
  for (const def of optionDefs(tweak)) {
    const v = values[def.id];
    if (def.type === 'multi') opts[def.id] = (Array.isArray(v) ? v : []).join(',');
    else if (def.type === 'check') opts[def.id] = v ? '1' : '0';
    else opts[def.id] = String(v ?? '');
  }
  return opts;
}

// Page values back from "opts" texts (a profile's entry), falling back to the defaults.
export function fromOpts(tweak, opts) {
  const values = defaultValues(tweak);
  if (!opts || typeof opts !== 'object') return values;
  for (const def of optionDefs(tweak)) {
    const text = opts[def.id];
    if (typeof text !== 'string') continue;
    if (def.type === 'multi') values[def.id] = text.split(',').filter((x) => choiceIds(def).includes(x));
    else if (def.type === 'check') values[def.id] = text === '1' || text === 'true';
    else if (def.type === 'range' && Number.isFinite(Number(text))) values[def.id] = Number(text);
    else if (def.type === 'choice' && choiceIds(def).includes(text)) values[def.id] = text;
  }
  return values;
}

// The remembered opts of every tweak that has options (for the profile export).
export function rememberedOpts(tweak) {
  return optionDefs(tweak).length ? toOpts(tweak, initialValues(tweak)) : null;
}
