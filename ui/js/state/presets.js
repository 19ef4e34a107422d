// Preset levels: what a level changes, the run of a whole level and the page's record of
// level runs (the preset-run document kept by the back end).
import { invoke } from '../api.js';
import { t, tf } from '../i18n.js';
import { createStore } from '../lib/store.js';
import { catalog, tweakById } from './catalog.js';
import { NO_UNDO_TEXT, runTweak, waitRun } from './runs.js';

const KEEP_RECORDS = 30;

export const levelRun = createStore({ run: null, history: null, historyError: null });

export function presetLevels(data) {
  const levels = data?.presets?.levels;
  return Array.isArray(levels) ? levels.filter((l) => l && Number.isInteger(l.level) && l.level >= 0) : [];
}

export function presetGroupName(data, id) {
  const groups = data?.presets?.groups;
  return groups && typeof groups === 'object' && typeof groups[id] === 'string' ? groups[id] : null;
}

// The plan of a level, as the command line builds it: every item of that level or a lower one,
// each tweak once, in the catalog's order of items.
export function levelPlan(data, levelNumber) {
  const items = Array.isArray(data?.presets?.items) ? data.presets.items : [];
  const seen = new Set();
  const plan = [];
  for (const item of items) {
    if (!item || typeof item.id !== 'string' || !Number.isInteger(item.level) || item.level < 0) continue;
    if (item.level > levelNumber || seen.has(item.id)) continue;
    seen.add(item.id);
    plan.push({ id: item.id, level: item.level, group: typeof item.group === 'string' ? item.group : null });
  }
  return plan;
}

// What the run will do with one planned tweak: "missing", "input", "applied" or "apply".
export function planAction(entry, statuses) {
  const tweak = tweakById(entry.id);
  if (!tweak) return 'missing';
  if (tweak.applyInteractive) return 'input';
  if (statuses[entry.id] === 'on') return 'applied';
  return 'apply';
}

export function timestamp(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())} ${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}`;
}

export async function loadHistory() {
  try {
    const doc = await invoke('get_preset_runs');
    levelRun.set({ history: Array.isArray(doc) ? doc : [], historyError: null });
  } catch (error) {
    levelRun.set({ history: [], historyError: error });
  }
}

async function saveRecord(record) {
  let doc = [];
  try {
    const stored = await invoke('get_preset_runs');
    if (Array.isArray(stored)) doc = stored;
  } catch {
    doc = [];
  }
  const next = [record, ...doc].slice(0, KEEP_RECORDS);
  await invoke('save_preset_runs', { runs: next });
  levelRun.set({ history: next, historyError: null });
}

// Asks the running plan to stop once its current tweak is done: no further tweak starts.
export function stopPlan() {
  const run = levelRun.get().run;
  if (run && !run.done) levelRun.set({ run: { ...run, stopping: true } });
}

const stopping = () => levelRun.get().run?.stopping === true;

// Applies every planned tweak that is not applied yet, one after another (the next starts after
// the previous one's "done"), then stores the record. Skips what needs input or is missing, and
// what the user unticked (`excluded`, ids); after stopPlan the rest is left as "stopped".
// `what` names the plan: {kind: "level" | "profile", name, level?, levelId?}; entries: [{id, opts?}].
export async function runPlan(what, entries, restorePoint, excluded = new Set()) {
  const statuses = catalog.get().statuses;
  const plan = entries.map((entry) => {
    const action = planAction(entry, statuses);
    const result = action !== 'apply' ? action : excluded.has(entry.id) ? 'excluded' : 'pending';
    return { ...entry, title: tweakById(entry.id)?.title ?? entry.id, result };
  });
  const run = { ...what, started: timestamp(), items: plan, index: -1, done: false, stopping: false, restorePoint };
  levelRun.set({ run });
  const update = (change) => levelRun.set((s) => ({ run: { ...s.run, ...change(s.run) } }));
  const setItem = (i, change) => update((r) => ({ items: r.items.map((it, j) => (j === i ? { ...it, ...change } : it)) }));

  for (let i = 0; i < plan.length; i++) {
    if (plan[i].result !== 'pending') continue;
    if (stopping()) {
      setItem(i, { result: 'stopped' });
      continue;
    }
    update(() => ({ index: i }));
    setItem(i, { result: 'running' });
    try {
      const runId = await runTweak(plan[i].id, 'apply', plan[i].opts ?? null);
      setItem(i, { runId });
      const done = await waitRun(runId);
      const ok = done.code === 0 && done.failed === 0;
      setItem(i, { result: ok ? 'ok' : 'failed', code: done.code, failed: done.failed, status: done.status, journal: done.journal ?? null });
    } catch (error) {
      setItem(i, { result: 'failed', error: String(error) });
    }
  }
  const items = levelRun.get().run.items;
  const count = (r) => items.filter((it) => it.result === r).length;
  const record = {
    kind: what.kind,
    levelId: what.levelId ?? null,
    level: what.level ?? null,
    name: what.name ?? '',
    started: run.started,
    finished: timestamp(),
    restorePoint: restorePoint ?? null,
    total: items.length,
    ok: count('ok'),
    failed: count('failed'),
    skipped: count('missing') + count('input') + count('excluded') + count('stopped'),
    excluded: count('excluded'),
    stopped: count('stopped'),
    already: count('applied'),
    reboot: items.some((it) => it.result === 'ok' && tweakById(it.id)?.reboot),
    ran: count('ok') + count('failed'),
    unjournaled: items.filter((it) => it.journal).length,
    items: items.map(({ id, title, result, code, failed, status }) => ({ id, title, result, code: code ?? null, failed: failed ?? null, status: status ?? null })),
  };
  // The summary waits for the record, so that it can say at once whether the history has the run.
  let recordError = null;
  try {
    await saveRecord(record);
  } catch (error) {
    recordError = String(error);
    levelRun.set({ historyError: error });
  }
  const finished = { ...record, recordError };
  update(() => ({ done: true, index: -1, record: finished }));
  return finished;
}

// What the history lacks of a finished plan, for its summary and notice: the journal lines that
// were not written and a record that was not saved; null when it has everything.
export function planLossText(record) {
  const parts = [];
  if (record.unjournaled) parts.push(tf('Строки журнала не записаны: {n} из {m}.', { n: record.unjournaled, m: record.ran }));
  if (record.recordError) parts.push(tf('Запись запуска не сохранена: {why}.', { why: record.recordError }));
  return parts.length ? `${parts.join(' ')} ${t(NO_UNDO_TEXT)}` : null;
}

// The notice of a finished plan: [severity, text] for toast(), its counts first.
export function planNotice(record) {
  const counts = tf(record.stopped ? 'Остановлено. Применено {ok}, с ошибками {failed}, пропущено {skipped}.'
    : 'Применено {ok}, с ошибками {failed}, пропущено {skipped}.', record);
  const loss = planLossText(record);
  const severity = record.failed || loss ? 'warning' : record.stopped ? 'info' : 'success';
  return [severity, loss ? `${counts} ${loss}` : counts];
}

export function runLevel(level, restorePoint, excluded) {
  const data = catalog.get().data;
  return runPlan({ kind: 'level', levelId: level.id ?? null, level: level.level, name: level.name ?? '' }, levelPlan(data, level.level), restorePoint, excluded);
}

export function dismissLevelRun() {
  if (levelRun.get().run?.done) levelRun.set({ run: null });
}
