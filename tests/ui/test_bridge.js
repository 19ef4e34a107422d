// The page tests' stand-in for the desktop host's bridge: commands go to the test server over
// HTTP, events come back as server-sent events, window operations are recorded for the tests.
(function () {
  const handlers = new Map(); // event name -> Set of handlers
  const source = new EventSource('/__test__/events');
  // No command leaves before the event stream is open, so no run event can be missed.
  const open = new Promise((resolve) => source.addEventListener('open', resolve, { once: true }));
  source.addEventListener('message', (message) => {
    const event = JSON.parse(message.data);
    for (const handler of handlers.get(event.name) ?? []) handler(event.payload);
  });
  // For tests that push events themselves: resolves once pushed events reach the page.
  window.__eventsOpen = open.then(() => true);
  window.__windowOps = [];
  window.quorvant = {
    async invoke(name, args) {
      await open;
      const response = await fetch('/__test__/invoke/' + encodeURIComponent(name), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args ?? {}),
      });
      const reply = await response.json();
      if ('err' in reply) throw reply.err;
      return reply.ok;
    },
    listen(name, handler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name).add(handler);
      return () => handlers.get(name).delete(handler);
    },
    window(op, arg) {
      window.__windowOps.push(arg === undefined ? [op] : [op, arg]);
    },
  };
})();
