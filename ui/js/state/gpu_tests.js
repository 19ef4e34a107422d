// The GPU stress test and the soft overclocking search: what their events said, kept while the
// program runs so that a view opened again shows the run where it is.
import { CONNECTION_LOST, invoke, listen, onConnectionLost } from '../api.js';
import { createStore } from '../lib/store.js';

const KEPT_TICKS = 600;

export const gpuStress = createStore({ running: false, starting: false, info: null, ticks: [], end: null, error: null });

listen('gpu-stress-event', (e) => {
  if (!e || typeof e !== 'object') return;
  if (e.ev === 'start') gpuStress.set({ info: e });
  else if (e.ev === 'tick') gpuStress.set((s) => ({ ticks: [...s.ticks.slice(-(KEPT_TICKS - 1)), e] }));
  else if (e.ev === 'done') gpuStress.set({ running: false, end: { reason: e.reason ?? '', msg: e.msg ?? '' } });
});

onConnectionLost(() => {
  if (gpuStress.get().running) gpuStress.set({ running: false, error: CONNECTION_LOST });
});

export async function startGpuStress(args) {
  if (gpuStress.get().running || gpuStress.get().starting) return;
  gpuStress.set({ starting: true, error: null, end: null, info: null, ticks: [] });
  try {
    await invoke('gpu_start', args);
    gpuStress.set({ starting: false, running: !gpuStress.get().end });
  } catch (error) {
    gpuStress.set({ starting: false, error });
  }
}

export async function stopGpuStress() {
  try {
    await invoke('gpu_stop');
  } catch (error) {
    gpuStress.set({ error });
  }
}

export const softSearch = createStore({ gpu: null, steps: [], progress: null, done: null, error: null });

listen('oc-soft-event', (e) => {
  if (!e || typeof e !== 'object') return;
  if (e.ev === 'step') {
    softSearch.set((s) => ({ progress: { n: e.n, total: e.total }, steps: [...s.steps, { ...e, result: null }] }));
  } else if (e.ev === 'tested') {
    softSearch.set((s) => ({ steps: s.steps.map((x, i) => (i === s.steps.length - 1 ? { ...x, result: e } : x)) }));
  } else if (e.ev === 'done') {
    softSearch.set({ done: e });
  }
});

export async function startSoftSearch(gpu, testSecs) {
  softSearch.set({ gpu, steps: [], progress: null, done: null, error: null });
  try {
    await invoke('oc_soft_start', { gpu, plan: { testSecs } });
  } catch (error) {
    softSearch.set({ error });
  }
}

export async function stopSoftSearch() {
  try {
    await invoke('oc_soft_stop');
  } catch (error) {
    softSearch.set({ error });
  }
}
