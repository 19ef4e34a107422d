// Updates as the page sees them: the last verified check (update_last), new checks
// (update_check), and the installer jobs (update_download, update_prepare) followed through
// "update-event" until their one "ready" or "error".
import { invoke, listen } from '../api.js';
import { createStore } from '../lib/store.js';

const CHANNEL_KEY = 'quorvant.updateChannel';

function savedChannel() {
  return localStorage.getItem(CHANNEL_KEY) === 'beta' ? 'beta' : 'stable';
}

export const updates = createStore({
  channel: savedChannel(),
  info: null, // UpdateInfo of the last verified check, or null
  checking: false,
  checkError: null,
  job: null, // { kind: 'download' | 'copy', done, total } while an installer job runs
  jobError: null,
  prepared: null, // version of the installer ready to run
  inspected: null, // InstallerInfo of a chosen file
  inspectError: null,
});

listen('update-event', (event) => {
  if (!event || typeof event.phase !== 'string') return;
  if (event.phase === 'download' || event.phase === 'copy') {
    updates.set({ job: { kind: event.phase, done: Number(event.done) || 0, total: Number(event.total) || 0 } });
  } else if (event.phase === 'ready') {
    updates.set({ job: null, jobError: null, prepared: String(event.version ?? '') });
  } else if (event.phase === 'error') {
    updates.set({ job: null, jobError: String(event.msg ?? '') });
  }
});

export function setChannel(channel) {
  localStorage.setItem(CHANNEL_KEY, channel);
  updates.set({ channel, checkError: null });
}

export async function loadLastCheck() {
  try {
    const info = await invoke('update_last');
    if (info) updates.set({ info });
  } catch {
    // nothing known yet: the section offers a check
  }
}

export async function checkForUpdates() {
  updates.set({ checking: true, checkError: null });
  try {
    updates.set({ info: await invoke('update_check', { channel: updates.get().channel, force: true }), checking: false });
  } catch (error) {
    updates.set({ checking: false, checkError: error });
  }
}

async function startJob(kind, command, args) {
  updates.set({ job: { kind, done: 0, total: 0 }, jobError: null, prepared: null });
  try {
    await invoke(command, args);
  } catch (error) {
    updates.set({ job: null, jobError: error });
  }
}

export function downloadUpdate() {
  return startJob('download', 'update_download', { channel: updates.get().channel });
}

export async function inspectInstaller(path) {
  updates.set({ inspected: null, inspectError: null });
  try {
    updates.set({ inspected: await invoke('update_inspect', { path }) });
  } catch (error) {
    updates.set({ inspectError: error });
  }
}

export function prepareInstaller() {
  const chosen = updates.get().inspected;
  if (!chosen) return Promise.resolve();
  return startJob('copy', 'update_prepare', { path: chosen.path });
}

// Starts the prepared setup program; the program closes when it has started.
export function restartToUpdate() {
  return invoke('update_restart');
}

export function openSitePage(kind) {
  return invoke('open_site_page', { kind });
}
