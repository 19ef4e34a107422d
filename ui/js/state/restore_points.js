// The restore points this program made, as the page remembers them: no command lists the
// system's points, only counts them, so the page keeps the name and time of its own.
const KEY = 'quorvant.restorePoints';
const KEEP = 50;

// The description create_restore_point gives every point.
export const POINT_NAME = 'Кворвант';

function stored() {
  try {
    const list = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((p) => p && typeof p.name === 'string' && typeof p.at === 'string') : [];
  } catch {
    return [];
  }
}

function store(list) {
  localStorage.setItem(KEY, JSON.stringify(list.slice(0, KEEP)));
}

// Notes a point made just now.
export function rememberPoint(at = new Date()) {
  store([{ name: POINT_NAME, at: at.toISOString() }, ...stored()]);
}

// The remembered points, newest first, at most `count` of them: the system may have removed
// older ones (it keeps a limited number), and never more than it says it has.
export function knownPoints(count) {
  const list = stored();
  return Number.isInteger(count) && count >= 0 ? list.slice(0, count) : list;
}

// After the points were deleted or system protection was turned off (which deletes them).
export function forgetPoints() {
  store([]);
}
