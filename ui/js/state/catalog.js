// The loaded catalog and the status of every tweak.
import { invoke } from '../api.js';
import { createStore } from '../lib/store.js';

export const catalog = createStore({
  data: null, // the reply of load_catalog
  error: null,
  loading: false,
  statuses: {}, // tweak id -> "on" | "off" | "partial" | "unknown"
  statusError: null,
  checking: false,
  refreshing: false,
});

let byId = new Map();

export function tweakById(id) {
  return byId.get(id);
}

export function allTweaks() {
  return catalog.get().data?.tweaks ?? [];
}

// Reloads the catalog, then the statuses; then refreshes the system-state snapshot (slow)
// and asks again, so that task, package, feature and capability checks come in too.
export async function loadCatalog() {
  catalog.set({ loading: true, error: null });
  try {
    const data = await invoke('load_catalog');
    byId = new Map(data.tweaks.map((tw) => [tw.id, tw]));
    catalog.set({ data, loading: false });
  } catch (error) {
    catalog.set({ loading: false, error });
    return;
  }
  if (await checkStatus()) await refreshSnapshot();
}

// Asks the status of the given tweaks (all when `ids` is missing) and merges the answer;
// a failure is kept in `statusError` for the page. Resolves whether it succeeded.
export async function checkStatus(ids) {
  catalog.set({ checking: true });
  try {
    const reply = await invoke('check_status', ids ? { ids } : {});
    catalog.set((s) => ({ statuses: ids ? { ...s.statuses, ...reply } : reply, checking: false, statusError: null }));
    return true;
  } catch (error) {
    catalog.set({ checking: false, statusError: error });
    return false;
  }
}

// Gathers scheduled tasks, packages, features and capabilities again, then asks the statuses.
export async function refreshSnapshot() {
  catalog.set({ refreshing: true });
  try {
    await invoke('refresh_snapshot');
  } catch {
    // the registry-based statuses already shown stay valid
  }
  await checkStatus();
  catalog.set({ refreshing: false });
}

export function setStatus(id, status) {
  catalog.set((s) => ({ statuses: { ...s.statuses, [id]: status } }));
}

export function mainCategories(data) {
  return data?.categories ?? [];
}

export function securityModule(data) {
  return data?.modules?.find((m) => m.id === 'security') ?? null;
}

// Name of a category id, from the catalog or the module.
export function categoryById(data, id) {
  for (const c of data?.categories ?? []) if (c.id === id) return c;
  for (const m of data?.modules ?? []) for (const c of m.categories ?? []) if (c.id === id) return c;
  return null;
}

// The group record {id, name, blurb} of a group id, when the catalog lists groups.
export function groupById(data, id) {
  if (!id || !Array.isArray(data?.groups)) return null;
  return data.groups.find((g) => g && g.id === id) ?? null;
}

// Whether the tweak targets another Windows than the one running: [label template, values] or null.
export function buildMismatch(tweak, build) {
  if (!build) return null;
  if (tweak.os === 'win11' && build < 22000) return ['Только для Windows 11', {}];
  if (tweak.os === 'win10' && build >= 22000) return ['Только для Windows 10', {}];
  if (typeof tweak.minBuild === 'number' && build < tweak.minBuild) return ['Нужна сборка {n} или новее', { n: tweak.minBuild }];
  if (typeof tweak.maxBuild === 'number' && build > tweak.maxBuild) return ['Только до сборки {n}', { n: tweak.maxBuild }];
  return null;
}
