// The page's side of the overlay test (installed edition, under a window manager): the overlay
// shown without taking the focus, clicked through, placed in each corner, toggled by its hotkey,
// a changed and a taken hotkey, and the stop. The test reads the printed lines.
(async () => {
  if (location.hash === '#overlay') return;  // the overlay window's own page runs no test
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const q = window.quorvant;
  const shown = [];
  q.listen('fps-overlay', (value) => shown.push(value));
  const waitFor = async (count, ms = 15000) => {
    for (let t = 0; t < ms && shown.length < count; t += 50) await sleep(50);
    return shown.length >= count;
  };
  const config = (patch) => q.invoke('fps_set_config', { config: { ...base, ...patch } });
  const overlayInfo = 'xwininfo -name "Quorvant FPS" | grep -E "Absolute upper-left|Width|Height|Map State"';
  const press = async (keys, expect) => {
    const before = shown.length;
    await report(`exec:xdotool key ${keys}`);
    const came = await waitFor(before + 1, expect ? 15000 : 1500);
    await report(`print:press ${keys} ${came ? shown.at(-1) : 'none'}`);
  };
  let base;
  try {
    for (let i = 0; i < 300 && !document.querySelector('[data-testid=titlebar]'); i++) await sleep(100);
    base = await q.invoke('fps_config', {});
    await config({ corner: 'tl' });
    await report('exec:xdotool search --sync --name "^Quorvant$" windowmove %@ 0 0 windowactivate %@');
    await sleep(500);
    await q.invoke('fps_overlay', { show: true });
    await report(`print:shown ${await waitFor(1)} ${shown[0]}`);
    await sleep(1500);  // the overlay's page loads and sizes its window
    await report('exec:xdotool getactivewindow getwindowname');
    await report('exec:xprop -name "Quorvant FPS" _NET_WM_STATE');
    await report(`exec:${overlayInfo}`);
    const clicks = [];
    document.addEventListener('mousedown', (e) => clicks.push(`${e.screenX},${e.screenY}`), true);
    await report('exec:xdotool mousemove 40 120 click 1');
    await sleep(500);
    await report(`print:clicks ${clicks.join(' ') || 'none'}`);
    await report('screen');
    for (const corner of ['tr', 'bl', 'br', 'tl']) {
      await config({ corner });
      await q.invoke('fps_overlay_layout', { width: 200, height: 100 });
      await sleep(700);
      await report(`print:corner ${corner}`);
      await report(`exec:${overlayInfo}`);
    }
    await press('shift+F11', true);  // hides
    await press('shift+F11', true);  // shows
    await config({ hotkey: 'Ctrl+Alt+O' });
    await sleep(300);
    await press('ctrl+alt+o', true);  // the new key hides it
    await press('shift+F11', false);  // the old key does nothing
    await press('ctrl+alt+o', true);  // shows again
    await report('grab:Ctrl+Alt+P');
    await config({ hotkey: 'Ctrl+Alt+P' });
    await sleep(300);
    await press('ctrl+alt+p', false);  // held by another client: the hotkey is off
    const before = shown.length;
    await q.invoke('fps_stop', {});
    await waitFor(before + 1, 5000);
    await report(`print:stopped ${shown.at(-1)}`);
    await report(`exec:${overlayInfo}`);
    report('snapshot');
  } catch (error) {
    report('print:failure ' + error);
    report('snapshot');
  }
})();
