// The page's side of the keep-in-tray GUI test: the title bar's close button hides the window
// while keep-in-tray is on; "open" brings it back; "quit" ends the program.
(async () => {
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  try {
    for (let i = 0; i < 300 && !document.querySelector('[data-testid=close]'); i++) await sleep(100);
    await window.quorvant.invoke('tray_set', { on: true });
    report('visible');
    document.querySelector('[data-testid=close]').click();
    await sleep(500);
    report('visible');
    report('tray:open');
    await sleep(500);
    report('visible');
    document.querySelector('[data-testid=close]').click();
    await sleep(500);
    report('visible');
    report('tray:quit');
  } catch (error) {
    report('print:failure ' + error);
  }
})();
