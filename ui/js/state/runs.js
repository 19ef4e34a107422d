// Tweak runs as the page sees them: started with run_tweak, followed through "run-event"
// (queued, started, line..., done). Events may come before run_tweak's reply; both meet here.
import { CONNECTION_LOST, invoke, listen, onConnectionLost } from '../api.js';
import { createStore } from '../lib/store.js';
import { setStatus, tweakById } from './catalog.js';

export const FAILURE_MARKERS = ['[не вышло]', 'ERROR:', 'ОШИБКА'];
// Said beside the result of a run whose journal line or run record was not written.
export const NO_UNDO_TEXT = 'Этот запуск нельзя отменить из истории.';
const KEEP_RUNS = 60;
const KEEP_LINES = 2000;

export const runs = createStore({ list: [] }); // newest first

const waiters = new Map(); // run id -> resolvers waiting for "done"

export function isFailureLine(line) {
  return FAILURE_MARKERS.some((m) => line.includes(m));
}

function upsert(runId, change) {
  runs.set((s) => {
    const i = s.list.findIndex((r) => r.runId === runId);
    if (i < 0) {
      const fresh = { runId, state: 'queued', lines: [], createdAt: Date.now(), ...change(null) };
      return { list: [fresh, ...s.list].slice(0, KEEP_RUNS) };
    }
    const list = s.list.slice();
    list[i] = { ...list[i], ...change(list[i]) };
    return { list };
  });
}

function onRunEvent(event) {
  if (!event || typeof event.runId !== 'number') return;
  const base = { id: event.id, action: event.action };
  switch (event.kind) {
    case 'queued':
      upsert(event.runId, (r) => ({ ...base, state: r?.state ?? 'queued' }));
      break;
    case 'started':
      upsert(event.runId, (r) => ({ ...base, state: r?.state === 'done' ? 'done' : 'started' }));
      break;
    case 'line':
      upsert(event.runId, (r) => ({
        ...base,
        state: r?.state === 'done' ? 'done' : 'started',
        lines: [...(r?.lines ?? []), String(event.line ?? '')].slice(-KEEP_LINES),
      }));
      break;
    case 'done':
      upsert(event.runId, () => ({
        ...base,
        state: 'done',
        code: event.code,
        failed: event.failed,
        status: event.status,
        backup: event.backup ?? null,
        journal: typeof event.journal === 'string' ? event.journal : null,
        finishedAt: Date.now(),
      }));
      if (typeof event.status === 'string') setStatus(event.id, event.status);
      finish(event.runId);
      break;
    default:
      break;
  }
}

function finish(runId) {
  const run = runs.get().list.find((r) => r.runId === runId);
  for (const resolve of waiters.get(runId) ?? []) resolve(run);
  waiters.delete(runId);
}

// A run whose program can no longer be reached sends no more events: it ends here, failed, with
// the connection's message, so that its card and button are free again.
function endLostRuns() {
  const lost = runs.get().list.filter((r) => r.state !== 'done');
  for (const run of lost)
    upsert(run.runId, (r) => ({ state: 'done', lost: true, code: null, failed: null, lines: [...r.lines, CONNECTION_LOST], finishedAt: Date.now() }));
  for (const run of lost) finish(run.runId);
}

// While a run is followed, the program is asked now and then whether it is still there.
const WATCH_MS = 3000;

function watchConnection() {
  let asking = false;
  return setInterval(() => {
    if (asking || !runs.get().list.some((r) => r.state !== 'done')) return;
    asking = true;
    invoke('data_dir').catch(() => {}).finally(() => { asking = false; });
  }, WATCH_MS);
}

export function startRunEvents() {
  const stopEvents = listen('run-event', onRunEvent);
  const stopLost = onConnectionLost(endLostRuns);
  const watch = watchConnection();
  return () => {
    stopEvents();
    stopLost();
    clearInterval(watch);
  };
}

// Starts a run; resolves with its run id, rejects with the back end's message. `title` names a
// run started on someone's behalf (the activity panel shows it instead of the tweak's title).
export async function runTweak(id, action, opts, title) {
  const args = { id, action };
  if (opts && Object.keys(opts).length) args.opts = opts;
  const runId = await invoke('run_tweak', args);
  upsert(runId, (r) => ({ id, action, opts: args.opts ?? null, title: title ?? null, state: r?.state ?? 'queued' }));
  return runId;
}

// Resolves with the run record once its "done" event has come.
export function waitRun(runId) {
  const run = runs.get().list.find((r) => r.runId === runId);
  if (run?.state === 'done') return Promise.resolve(run);
  return new Promise((resolve) => {
    waiters.set(runId, [...(waiters.get(runId) ?? []), resolve]);
  });
}

// The newest run of a tweak that has not ended yet, or null.
export function activeRun(list, tweakId) {
  return list.find((r) => r.id === tweakId && r.state !== 'done') ?? null;
}

export function lastRun(list, tweakId) {
  return list.find((r) => r.id === tweakId) ?? null;
}

export function runTitle(run) {
  return tweakById(run.id)?.title ?? run.id;
}

export function runSucceeded(run) {
  return run.state === 'done' && !run.lost && run.code === 0 && run.failed === 0;
}

export function clearFinished() {
  runs.set((s) => ({ list: s.list.filter((r) => r.state !== 'done') }));
}
