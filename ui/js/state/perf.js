// The performance section's runs: the system benchmark and the disk speed test, followed through
// their progress events, and the earlier benchmark results the page keeps in the store "bench".
import { CONNECTION_LOST, invoke, listen, onConnectionLost } from '../api.js';
import { createStore } from '../lib/store.js';

const KEPT_RESULTS = 20;

export const perf = createStore({
  bench: { running: false, stage: null, pct: 0, result: null, error: null },
  benchHistory: [], // [{at, result}], newest first
  disk: { running: false, drive: null, stage: null, pct: 0, result: null, error: null },
});

function patch(key, change) {
  perf.set((s) => ({ [key]: { ...s[key], ...change } }));
}

listen('bench-event', (e) => {
  if (perf.get().bench.running && e && typeof e.stage === 'string') patch('bench', { stage: e.stage, pct: Number(e.pct) || 0 });
});
listen('diskmark-event', (e) => {
  if (perf.get().disk.running && e && typeof e.stage === 'string') patch('disk', { stage: e.stage, pct: Number(e.pct) || 0 });
});

function validHistory(value) {
  return Array.isArray(value) ? value.filter((x) => x && typeof x.at === 'string' && x.result && typeof x.result === 'object') : [];
}

export async function loadBenchHistory() {
  try {
    perf.set({ benchHistory: validHistory(await invoke('read_store', { name: 'bench' })) });
  } catch {
    // nothing kept yet
  }
}

export async function runBenchmark() {
  if (perf.get().bench.running) return;
  patch('bench', { running: true, stage: null, pct: 0, result: null, error: null });
  try {
    const result = await invoke('run_benchmark');
    patch('bench', { running: false, pct: 100, result });
    const history = [{ at: new Date().toISOString(), result }, ...perf.get().benchHistory].slice(0, KEPT_RESULTS);
    perf.set({ benchHistory: history });
    await invoke('write_store', { name: 'bench', value: history }).catch(() => {});
  } catch (error) {
    patch('bench', { running: false, error });
  }
}

export async function runDiskMark(drive) {
  if (perf.get().disk.running) return;
  patch('disk', { running: true, drive, stage: null, pct: 0, result: null, error: null });
  try {
    const result = await invoke('disk_mark', { drive });
    patch('disk', { running: false, pct: 100, result });
  } catch (error) {
    patch('disk', { running: false, error });
  }
}

// The stress test: its ticks from "stress-event" (the last ten minutes), whether it runs and how
// it ended. A new test's first tick replaces the last test's figures, which stay until then.
const KEPT_TICKS = 600;

export const stress = createStore({ running: false, starting: false, fresh: false, ticks: [], reason: null, error: null });

listen('stress-event', (e) => {
  if (!e || typeof e.seconds !== 'number') return;
  stress.set((s) => ({
    ticks: s.fresh ? [e] : [...s.ticks.slice(-(KEPT_TICKS - 1)), e],
    fresh: false,
    running: !e.done,
    reason: e.done ? e.reason : null,
  }));
});

// A test whose program can no longer be reached sends no more ticks: its buttons are freed.
onConnectionLost(() => {
  if (stress.get().running) stress.set({ running: false, error: CONNECTION_LOST });
});

// A test's last tick comes once its workers have ended, so a start after it is accepted.
export async function startStress(options) {
  if (stress.get().running || stress.get().starting) return;
  stress.set({ starting: true, error: null });
  try {
    await invoke('stress_start', options);
    stress.set({ starting: false, running: true, fresh: true, reason: null });
  } catch (error) {
    stress.set({ starting: false, error });
  }
}

export async function stopStress() {
  try {
    await invoke('stress_stop');
  } catch (error) {
    stress.set({ error });
  }
}

// The system measurement and the earlier ones the page keeps in the store "measures".
export const measures = createStore({ running: false, list: [], error: null });

export async function loadMeasures() {
  try {
    const value = await invoke('read_store', { name: 'measures' });
    measures.set({ list: Array.isArray(value) ? value.filter((x) => x && typeof x.at === 'string' && x.result) : [] });
  } catch {
    // nothing kept yet
  }
}

export async function measureSystem() {
  if (measures.get().running) return;
  measures.set({ running: true, error: null });
  try {
    const result = await invoke('measure_system');
    const list = [{ at: new Date().toISOString(), result }, ...measures.get().list].slice(0, KEPT_RESULTS);
    measures.set({ running: false, list });
    await invoke('write_store', { name: 'measures', value: list }).catch(() => {});
  } catch (error) {
    measures.set({ running: false, error });
  }
}
