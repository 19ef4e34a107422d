// Deployment jobs as the page sees them: one store per kind, fed by the kind's event
// ("driver-event", "iso-event", "image-event", "usb-event"). A job is started by its command,
// then every tagged script line arrives as one event, and a done or fail event ends it.
import { CONNECTION_LOST, invoke, listen, onConnectionLost } from '../api.js';
import { createStore } from '../lib/store.js';

const KEEP_LINES = 2000;

// kind -> { event, cancel command (none for the USB writer) }
export const JOB_KINDS = {
  driver: { event: 'driver-event', cancel: 'driver_cancel' },
  iso: { event: 'iso-event', cancel: 'iso_cancel' },
  image: { event: 'image-event', cancel: 'image_cancel' },
  usb: { event: 'usb-event', cancel: null },
};

function idle() {
  return { state: 'idle', step: null, progress: null, lines: [], warnings: [], items: [], infos: [], reboot: false, result: null };
}

const stores = Object.fromEntries(Object.keys(JOB_KINDS).map((kind) => [kind, createStore(idle())]));

export function jobStore(kind) {
  return stores[kind];
}

// One event payload applied to a job's state (pure, for the stores and for tests).
export function applyJobEvent(job, e) {
  if (!e || typeof e.kind !== 'string') return job;
  const running = job.state === 'idle' ? 'running' : job.state;
  const text = typeof e.text === 'string' ? e.text : '';
  switch (e.kind) {
    case 'step':
      return { ...job, state: running, step: { n: e.step ?? 0, total: e.total ?? 0, text } };
    case 'progress':
      return { ...job, state: running, progress: { pct: e.pct ?? 0, doneMb: e.doneMb ?? 0, totalMb: e.totalMb ?? 0 } };
    case 'warn':
      return { ...job, state: running, warnings: [...job.warnings, text] };
    case 'item':
      return { ...job, state: running, items: [...job.items, e.data] };
    case 'info':
      return { ...job, state: running, infos: [...job.infos, e.data] };
    case 'reboot':
      return { ...job, state: running, reboot: true };
    case 'done':
    case 'fail':
      // The first final message decides; later lines still show.
      if (job.result) return job;
      return { ...job, state: e.kind, result: { kind: e.kind, text, pct: e.pct } };
    default:
      return { ...job, state: running, lines: [...job.lines, text].slice(-KEEP_LINES) };
  }
}

// A running job whose program can no longer be reached ends failed with the connection's message.
function endLostJobs() {
  for (const store of Object.values(stores))
    store.set((job) => (job.state === 'running' ? { state: 'fail', result: { kind: 'fail', text: CONNECTION_LOST } } : null));
}

export function startJobEvents() {
  const stops = Object.entries(JOB_KINDS).map(([kind, { event }]) =>
    listen(event, (payload) => stores[kind].set((job) => applyJobEvent(job, payload))));
  stops.push(onConnectionLost(endLostJobs));
  return () => stops.forEach((stop) => stop());
}

// What the back end answers while a kind's slot still holds the last script. That script may
// still be exiting after its end event, so the next step is tried again for a while.
const BUSY = {
  driver: 'Модуль драйверов уже работает',
  iso: 'Загрузка уже идёт',
  image: 'Сборка уже идёт',
  usb: 'Запись уже идёт',
};
const ENDING_RETRY_MS = 200;
const ENDING_WAIT_MS = 10000;

// Starts a job of `kind` with its command; the old job's view is cleared first. When the last
// job of the kind has already sent its end event, a busy answer is retried until its script has
// exited. Rejects with the back end's message (the job then never ran).
export async function startJob(kind, command, args) {
  const ended = stores[kind].get().state === 'done' || stores[kind].get().state === 'fail';
  const giveUp = Date.now() + ENDING_WAIT_MS;
  stores[kind].set({ ...idle(), state: 'running' });
  for (;;) {
    try {
      await invoke(command, args);
      return;
    } catch (error) {
      if (ended && String(error) === BUSY[kind] && Date.now() < giveUp) {
        await new Promise((resolve) => setTimeout(resolve, ENDING_RETRY_MS));
        continue;
      }
      stores[kind].set({ state: 'fail', result: { kind: 'fail', text: String(error) } });
      throw error;
    }
  }
}

export function cancelJob(kind) {
  const command = JOB_KINDS[kind].cancel;
  return command ? invoke(command) : Promise.resolve(null);
}

export function clearJob(kind) {
  stores[kind].set(idle());
}
