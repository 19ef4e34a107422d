// The hardware page's shared state: the history of temperatures behind the sensor chart, kept
// while the program runs.
import { createStore } from '../lib/store.js';
import { num, withUnit } from '../lib/format.js';

const HISTORY_SECONDS = 300;

export const hardware = createStore({
  history: { times: [], series: {} }, // series: label -> values aligned with times
});

// Adds one moment: `readings` maps a label to a value in °C (or null).
export function recordTemperatures(readings) {
  hardware.set((s) => {
    const now = Date.now() / 1000;
    const keep = s.history.times.findIndex((t) => t >= now - HISTORY_SECONDS);
    const from = keep < 0 ? s.history.times.length : keep;
    const times = [...s.history.times.slice(from), now];
    const series = {};
    const labels = new Set([...Object.keys(s.history.series), ...Object.keys(readings)]);
    for (const label of labels) {
      const old = s.history.series[label] ?? new Array(s.history.times.length).fill(null);
      series[label] = [...old.slice(from), readings[label] ?? null];
    }
    return { history: { times, series } };
  });
}

// Formats a reading the Russian way ("38,0 Вт"); "—" when there is none.
export function reading(value, unit, digits = 0) {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  return unit ? withUnit(value, unit, digits) : num(value, digits);
}
