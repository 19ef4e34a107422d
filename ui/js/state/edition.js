// The build's edition, asked once: what only the installed edition offers is shown there alone.
import { invoke } from '../api.js';
import { createStore } from '../lib/store.js';

// The edition guard's own message, shown in place of the actions it would refuse.
export const GUARD_MESSAGE = 'Работает только в установленной версии Quorvant';

export const edition = createStore({ installed: null }); // null until install_info answered

export function loadInstalledEdition() {
  if (edition.get().installed !== null) return;
  invoke('install_info')
    .then((info) => edition.set({ installed: info.portable === false }))
    .catch(() => edition.set({ installed: false }));
}
