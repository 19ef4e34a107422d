// Repeats a command while a view is shown: the first call at once, then every `ms` after the
// previous one has answered (a slow back end never gets a queue of calls).
import { useEffect, useState } from './html.js';
import { invoke } from '../api.js';

// [state, refresh]: state is {loading, value, error}; refresh asks again at once.
export function usePoll(name, ms, args = {}, enabled = true) {
  const [state, setState] = useState({ loading: true });
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!enabled) return undefined;
    let stopped = false;
    let timer = null;
    const run = () => {
      invoke(name, args)
        .then((value) => { if (!stopped) setState({ loading: false, value }); })
        .catch((error) => { if (!stopped) setState({ loading: false, error }); })
        .finally(() => { if (!stopped) timer = setTimeout(run, ms); });
    };
    run();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [name, ms, enabled, tick]);
  return [state, () => setTick((n) => n + 1)];
}
