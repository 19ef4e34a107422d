// A tiny observable store: one state object, replaced on every change, and a hook to read it.
import { useEffect, useState } from './html.js';

export function createStore(initial) {
  let state = initial;
  const listeners = new Set();
  return {
    get: () => state,
    // `patch` is an object merged into the state, or a function of the state returning one.
    set(patch) {
      const next = typeof patch === 'function' ? patch(state) : patch;
      if (!next) return;
      state = { ...state, ...next };
      for (const listener of listeners) listener(state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Re-renders the component when `select(state)` changes (compared with Object.is).
export function useStore(store, select = (s) => s) {
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    const update = (s) => setValue(() => select(s));
    update(store.get());
    return store.subscribe(update);
  }, [store]);
  return value;
}
