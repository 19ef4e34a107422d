// The page's side of the first GUI test: commands through the bridge, an event, a snapshot.
(async () => {
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  try {
    for (let i = 0; i < 300 && !document.querySelector('[data-testid=titlebar]'); i++) await sleep(100);
    report('print:titlebar ' + (document.querySelector('[data-testid=titlebar]') ? 'shown' : 'missing'));
    report('print:install_info ' + JSON.stringify(await window.quorvant.invoke('install_info', {})));
    report('print:tray_get ' + JSON.stringify(await window.quorvant.invoke('tray_get')));
    await window.quorvant.invoke('tray_set', { on: 'yes' }).catch((error) => report('print:tray_set ' + error));
    await window.quorvant.invoke('no_such_command', {}).catch((error) => report('print:unknown ' + error));
    const event = new Promise((resolve) => {
      const stop = window.quorvant.listen('test-event', (payload) => {
        stop();
        resolve(payload);
      });
    });
    report('emit:test-event');
    report('print:event ' + JSON.stringify(await event));
    await sleep(300);  // let the page settle before its picture is taken
    report('snapshot');
  } catch (error) {
    report('print:failure ' + error);
  }
})();
