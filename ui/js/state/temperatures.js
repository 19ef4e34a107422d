// The processor's and the graphics card's temperature as every view shows them: the system's
// sensors, the companion's processor sensor and the NVIDIA card's own reading, read in one place
// so that tiles, charts and the stress test never disagree.
import { useEffect } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { usePoll } from '../lib/poll.js';
import { edition, loadInstalledEdition } from './edition.js';

const POLL_MS = 2000;

// The companion's first temperature of a device kind, by its sensor id ("/amdcpu/0/temperature/0").
function companionTemp(temps, pattern) {
  return temps.find((s) => pattern.test(String(s.id)) && Number.isFinite(s.value))?.value ?? null;
}

// {cpu, gpu} in °C or null: the companion's processor and the NVIDIA card's own temperature
// where the system's sensors have none.
export function tileReadings(system, temps, gpus) {
  const nvml = gpus.find((g) => Number.isFinite(g.state?.temp))?.state.temp ?? null;
  return {
    cpu: companionTemp(temps, /^\/(amd|intel)cpu\//) ?? system.cpu ?? null,
    gpu: system.gpu ?? nvml ?? companionTemp(temps, /^\/gpu/),
  };
}

// Polls the sensors every 2 s while a view shows them: {system, companion, oc, temps, cpu, gpu,
// error}; the companion and the cards are asked in the installed edition only.
export function useTemperatures() {
  const installed = useStore(edition, (s) => s.installed);
  useEffect(loadInstalledEdition, []);
  const [system] = usePoll('sensors', POLL_MS);
  const [companion] = usePoll('fans_info', POLL_MS, {}, installed === true);
  const [oc] = usePoll('oc_info', POLL_MS, {}, installed === true);
  const temps = companion.value?.available ? companion.value.temps : [];
  const tiles = tileReadings(system.value ?? {}, temps, oc.value?.gpus ?? []);
  return { system: system.value ?? null, companion: companion.value ?? null, oc: oc.value ?? null, temps, error: system.error, ...tiles };
}
