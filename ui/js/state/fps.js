// The frame-rate monitor: its figures from "fps-tick", and its start and stop.
import { invoke, listen } from '../api.js';
import { createStore } from '../lib/store.js';

export const fps = createStore({ tick: null, busy: false, error: null });

listen('fps-tick', (tick) => {
  if (tick && typeof tick === 'object' && typeof tick.presentmon === 'string') fps.set({ tick });
});

// The monitor's state now, for a view that opens while it runs or after it stopped.
export async function refreshFps() {
  try {
    fps.set({ tick: await invoke('fps_status'), error: null });
  } catch (error) {
    fps.set({ error });
  }
}

async function command(name) {
  if (fps.get().busy) return;
  fps.set({ busy: true, error: null });
  try {
    await invoke(name);
    fps.set({ tick: await invoke('fps_status') });
  } catch (error) {
    fps.set({ error });
  } finally {
    fps.set({ busy: false });
  }
}

export const startFps = () => command('fps_start');
export const stopFps = () => command('fps_stop');
