// Which tweaks remove app packages or turn Windows components off, read from their checks
// (tweak_details): a check that wants a package or capability absent, or a feature disabled.
import { useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';

const known = new Map(); // tweak id -> Promise of "apps" | "features" | null

function kindOf(checks) {
  if (!Array.isArray(checks)) return null;
  if (checks.some((c) => c?.op === 'appx' && c.present === false)) return 'apps';
  if (checks.some((c) => (c?.op === 'feature' && c.enabled === false) || (c?.op === 'cap' && c.present === false))) return 'features';
  return null;
}

// Resolves with "apps", "features" or null; a tweak whose details cannot be read counts as null.
export function removalKind(id) {
  if (!known.has(id))
    known.set(id, invoke('tweak_details', { id }).then((d) => kindOf(d?.checks), () => null));
  return known.get(id);
}

// {id: "apps" | "features"} for those of `ids` that remove something; filled in as the answers come.
export function useRemovals(ids) {
  const [kinds, setKinds] = useState({});
  const key = ids.join('\n');
  useEffect(() => {
    let current = true;
    Promise.all(ids.map((id) => removalKind(id).then((kind) => [id, kind]))).then((pairs) => {
      if (current) setKinds(Object.fromEntries(pairs.filter(([, kind]) => kind)));
    });
    return () => { current = false; };
  }, [key]);
  return kinds;
}
