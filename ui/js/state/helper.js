// The helper's side of a maintenance session: connecting to the owner's PC, the session's
// notices ("service-client-event"), the owner's state as the owner's PC reported it, and the
// commands sent there. Every text from the owner's PC is kept as it came.
import { invoke, listen } from '../api.js';
import { createStore } from '../lib/store.js';

export const helper = createStore({
  phase: 'idle', // idle | connecting | connected
  step: null, // the latest progress step while connecting: connect | search | consent
  error: null, // why the latest connect failed
  host: null, // {login, cabinet, pc}: what the owner's PC says about itself
  path: null,
  rttMs: null,
  reconnecting: false,
  bye: null, // the reason the latest session ended
  status: null, // the owner's state: the reply of "status"
  statusError: null,
  answer: null, // the latest command's outcome: {cmd, what, ok, result | text}
  busy: null, // the command waiting for its answer
  stopped: false, // the user stopped the latest search
});

let started = false;

function onEvent(event) {
  if (!event || typeof event !== 'object') return;
  switch (event.kind) {
    case 'progress':
      if (helper.get().phase === 'connecting') helper.set({ step: typeof event.step === 'string' ? event.step : null });
      break;
    case 'reconnecting':
      helper.set({ reconnecting: true });
      break;
    case 'reconnected':
      helper.set({ reconnecting: false, path: typeof event.path === 'string' ? event.path : helper.get().path });
      break;
    case 'bye':
      helper.set({ phase: 'idle', step: null, reconnecting: false, status: null, busy: null,
        bye: typeof event.reason === 'string' ? event.reason : '' });
      break;
    default:
      break;
  }
}

// Listens for the session's notices once per page.
export function startHelperEvents() {
  if (started) return;
  started = true;
  listen('service-client-event', onEvent);
}

// args: {code, addr, relay, login, password}; resolves once connected or refused.
export async function connect(args) {
  helper.set({ phase: 'connecting', step: null, error: null, bye: null, answer: null, status: null, statusError: null, stopped: false });
  try {
    const reply = await invoke('service_connect', args);
    if (helper.get().stopped) return;
    helper.set({ phase: 'connected', step: null, host: reply?.host ?? null, path: reply?.path ?? null, rttMs: null, reconnecting: false });
  } catch (error) {
    helper.set({ phase: 'idle', step: null, error: helper.get().stopped ? null : error });
    return;
  }
  await loadOwnerStatus();
}

// Ends a search that is still under way: the disconnect ends it on the helper's side, and the
// form comes back at once, whatever the search answers later.
export async function stopConnecting() {
  helper.set({ stopped: true });
  try {
    await invoke('service_disconnect');
  } catch {
    // nothing was connected yet
  } finally {
    helper.set({ phase: 'idle', step: null, reconnecting: false });
  }
}

export async function disconnect() {
  try {
    await invoke('service_disconnect');
  } finally {
    helper.set({ phase: 'idle', step: null, status: null, reconnecting: false, busy: null });
  }
}

// The periodic status of the session: path, round-trip time and the reconnecting flag.
export function takeClientInfo(info) {
  if (!info || helper.get().phase !== 'connected') return;
  if (info.connected === false) return;
  helper.set({ path: info.path ?? helper.get().path, rttMs: info.rttMs ?? null, reconnecting: info.reconnecting === true });
}

// Asks the owner's PC for its state.
export async function loadOwnerStatus() {
  try {
    const status = await invoke('service_call', { cmd: 'status', args: {} });
    helper.set({ status, statusError: null });
  } catch (error) {
    helper.set({ statusError: error });
  }
}

// Sends one command; `what` names it for the answer line. Resolves the result or null.
export async function call(cmd, args, what) {
  helper.set({ busy: cmd, answer: null });
  try {
    const result = await invoke('service_call', { cmd, args });
    helper.set({ busy: null, answer: { cmd, what, ok: true, result } });
    return result;
  } catch (error) {
    helper.set({ busy: null, answer: { cmd, what, ok: false, text: error } });
    return null;
  }
}
