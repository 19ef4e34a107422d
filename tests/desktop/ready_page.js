// The page's side of the termination GUI test: says when it is loaded, then waits for the end,
// while another thread keeps sending events through the exit and past the desktop's end.
(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let i = 0; i < 300 && !window.quorvant; i++) await sleep(100);
  window.quorvantTest.report('chatter');
  window.quorvantTest.report('print:ready');
})();
