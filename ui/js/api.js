// The page's one door to the back end: named commands, pushed events and the window's own
// operations, all through the bridge object the host puts on the page before it loads.
//
// Bridge contract (window.quorvant):
//   invoke(name, args) -> Promise of the command's JSON result; rejects with the error text
//   listen(event, handler) -> function that stops listening; handler gets the JSON payload
//   window(op, arg) -> op is one of "minimize", "toggleMaximize", "close", "startDragging", "setTheme"

// A command's failure comes as its text; anything else the bridge throws means the call did
// not reach the program (it has ended, or its connection broke) and is said as this.
export const CONNECTION_LOST = 'Нет связи с программой. Повторите, когда она снова запустится.';

const connectionListeners = new Set();

function bridge() {
  return globalThis.quorvant;
}

// Calls `handler()` each time a call fails for want of a connection; returns the function that
// stops calling it.
export function onConnectionLost(handler) {
  connectionListeners.add(handler);
  return () => connectionListeners.delete(handler);
}

function connectionLost() {
  for (const handler of [...connectionListeners]) handler();
  return CONNECTION_LOST;
}

// Calls command `name` with the arguments object; resolves with its result, rejects with a text:
// the command's own, or CONNECTION_LOST.
export async function invoke(name, args = {}) {
  const b = bridge();
  if (!b || typeof b.invoke !== 'function') throw connectionLost();
  try {
    return await b.invoke(name, args);
  } catch (error) {
    throw typeof error === 'string' ? error : connectionLost();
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
