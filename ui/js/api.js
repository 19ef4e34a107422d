// The page's one door to the back end: named commands, pushed events and the window's own
// operations, all through the bridge object the host puts on the page before it loads.
//
// Bridge contract (window.quorvant):
//   invoke(name, args) -> Promise of the command's JSON result; rejects with the error text
//   listen(event, handler) -> function that stops listening; handler gets the JSON payload
//   window(op, arg) -> op is one of "minimize", "toggleMaximize", "close", "startDragging", "setTheme"

const NO_BRIDGE = 'Нет связи с программой';

function bridge() {
  return globalThis.quorvant;
}

// Calls command `name` with the arguments object; resolves with its result, rejects with a text.
export async function invoke(name, args = {}) {
  const b = bridge();
  if (!b || typeof b.invoke !== 'function') throw NO_BRIDGE;
  try {
    return await b.invoke(name, args);
  } catch (error) {
    throw errorText(error);
  }
}

// Subscribes to event `name`; returns the function that unsubscribes.
export function listen(name, handler) {
  const b = bridge();
  if (!b || typeof b.listen !== 'function') return () => {};
  return b.listen(name, handler);
}

// Asks the host window to do `op` (the page draws its own title bar).
export function windowOp(op, arg) {
  const b = bridge();
  if (!b || typeof b.window !== 'function') return;
  try {
    b.window(op, arg);
  } catch {
    // a window operation the host refuses changes nothing on the page
  }
}

// Every rejection reaches the page as one text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
