// A list of tweak cards, sectioned by group and sub-heading as the catalog orders them.
import { html, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { TweakCard } from './tweak_card.js';
import { catalog, groupById } from '../state/catalog.js';
import { lastRun, runs } from '../state/runs.js';
import { t } from '../i18n.js';

// Stable order: the catalog's `order` where given, the catalog's own order otherwise.
export function sortTweaks(list) {
  return list
    .map((tw, i) => [tw, i])
    .sort((a, b) => (a[0].order ?? 0) - (b[0].order ?? 0) || a[1] - b[1])
    .map(([tw]) => tw);
}

// [{key, group, sub, tweaks}] in first-appearance order of groups, then subs.
export function sections(data, list) {
  const out = [];
  const index = new Map();
  for (const tw of list) {
    const key = `${tw.group ?? ''}\u0000${tw.sub ?? ''}`;
    if (!index.has(key)) {
      index.set(key, out.length);
      out.push({ key, group: tw.group ? groupById(data, tw.group) ?? { id: tw.group, name: tw.group } : null, sub: tw.sub ?? null, tweaks: [] });
    }
    out[index.get(key)].tweaks.push(tw);
  }
  // keep one group's subs together
  const groupOrder = [];
  for (const s of out) if (!groupOrder.includes(s.group?.id ?? '')) groupOrder.push(s.group?.id ?? '');
  return groupOrder.flatMap((g) => out.filter((s) => (s.group?.id ?? '') === g));
}

// `remote` (the helper's view of the owner's PC): {statuses, options, build, busy, picked, onPick,
// onRun, onSaveOptions}; the cards then show the owner's statuses and send their actions there.
export function TweakList({ tweaks, showSections = true, remote = null }) {
  const data = useStore(catalog, (s) => s.data);
  const statuses = useStore(catalog, (s) => s.statuses);
  const runList = useStore(runs, (s) => s.list);
  const [open, setOpen] = useState(() => new Set());
  const toggle = (id) =>
    setOpen((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const shown = remote ? remote.statuses ?? {} : statuses;
  const card = (tw) => html`<${TweakCard} key=${tw.id} tweak=${tw} status=${shown[tw.id]} run=${remote ? null : lastRun(runList, tw.id)}
    build=${(remote ? remote.build : data?.build) ?? 0} open=${open.has(tw.id)} onToggle=${() => toggle(tw.id)} remote=${remote} />`;
  if (!showSections) return html`<div class="cards">${tweaks.map(card)}</div>`;
  let lastGroup = null;
  return html`<div>${sections(data, tweaks).map((s) => {
    const showGroup = s.group && s.group.id !== lastGroup;
    lastGroup = s.group?.id ?? null;
    return html`<section key=${s.key}>
      ${showGroup ? html`<div class="group-title">${t(s.group.name)}${s.group.blurb ? html`<span class="blurb">${t(s.group.blurb)}</span>` : null}</div>` : null}
      ${s.sub ? html`<div class="sub-title">${t(s.sub)}</div>` : null}
      ${s.tweaks.map(card)}
    </section>`;
  })}</div>`;
}
