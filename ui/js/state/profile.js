// The settings profile: the page's document of chosen tweaks and their options, written by
// save_profile and read back by the page or the command line ("tweaks": [{"id", "opts"}]).
import { tweakById } from './catalog.js';
import { rememberedOpts } from './options.js';
import { timestamp } from './presets.js';

export function buildProfile(ids, catalogVersion) {
  const tweaks = ids.map((id) => {
    const tweak = tweakById(id);
    const opts = tweak ? rememberedOpts(tweak) : null;
    return opts ? { id, opts } : { id };
  });
  return { app: 'quorvant', kind: 'profile', catalog: catalogVersion ?? null, created: timestamp(), tweaks };
}

// "Файл профиля повреждён (строка 1, столбец 17)": where the JSON reader stopped, from its
// "line L column C" or, failing that, its "position N" in the text.
function damagedProfile(text, reason) {
  let m = /line (\d+) column (\d+)/.exec(reason);
  if (!m) {
    const at = /position (\d+)/.exec(reason);
    if (!at) return 'Файл профиля повреждён';
    const before = text.slice(0, Number(at[1])).split('\n');
    m = [null, before.length, before.at(-1).length + 1];
  }
  return `Файл профиля повреждён (строка ${m[1]}, столбец ${m[2]})`;
}

// Reads a profile text the way the command line does: byte-order marks dropped, "tweaks" must be
// an array, entries without a string id ignored, only text options kept, a repeated id moves to
// its later place with its later options. Returns {entries} or {error}.
export function parseProfile(text) {
  let doc;
  try {
    doc = JSON.parse(text.replace(/^\uFEFF+/, ''));
  } catch (error) {
    return { error: damagedProfile(text, String(error?.message ?? '')) };
  }
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.tweaks)) return { error: 'в профиле нет списка tweaks' };
  let entries = [];
  for (const item of doc.tweaks) {
    if (!item || typeof item !== 'object' || typeof item.id !== 'string') continue;
    const opts = {};
    if (item.opts && typeof item.opts === 'object' && !Array.isArray(item.opts))
      for (const [k, v] of Object.entries(item.opts)) if (typeof v === 'string') opts[k] = v;
    entries = entries.filter((e) => e.id !== item.id);
    entries.push({ id: item.id, opts });
  }
  return { entries };
}
