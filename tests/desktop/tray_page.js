// The page's side of the keep-in-tray GUI test: the title bar's close button hides the window
// while keep-in-tray is on; "open" brings it back; "quit" ends the program.
(async () => {
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const outputs = [];
  window.quorvant.listen('test-output', (line) => outputs.push(line));
  // The host prints the main window's state once it is `state` (or after its deadline); the next
  // step waits for that line.
  const visible = async (state) => {
    const at = outputs.length;
    report(`visible:${state}`);
    for (let i = 0; i < 1500 && outputs.length === at; i++) await sleep(50);
  };
  try {
    for (let i = 0; i < 300 && !document.querySelector('[data-testid=close]'); i++) await sleep(100);
    await window.quorvant.invoke('tray_set', { on: true });
    await visible(1);
    document.querySelector('[data-testid=close]').click();
    await visible(0);
    report('tray:open');
    await visible(1);
    document.querySelector('[data-testid=close]').click();
    await visible(0);
    report('tray:quit');
  } catch (error) {
    report('print:failure ' + error);
  }
})();
