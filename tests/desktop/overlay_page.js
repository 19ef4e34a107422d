// The page's side of the overlay test (installed edition, under a window manager): the overlay
// shown without taking the focus, clicked through, placed in each corner, toggled by its hotkey,
// a changed and a taken hotkey, and the stop. Every step waits for what it expects (with a
// generous deadline) and prints what it found; the test reads the printed lines.
(async () => {
  if (location.hash === '#overlay') return;  // the overlay window's own page runs no test
  const report = (text) => window.quorvantTest.report(text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const until = async (ok, ms = 30000) => {
    for (const end = Date.now() + ms; !ok() && Date.now() < end;) await sleep(50);
    return ok();
  };
  const q = window.quorvant;
  const outputs = [];
  q.listen('test-output', (line) => outputs.push(line));
  // One request to the test host and its answer line.
  const ask = async (request) => {
    const at = outputs.length;
    await report(request);
    await until(() => outputs.length > at);
    return outputs[at] ?? 'no answer';
  };
  // Asks again until the answer is what `ok` wants or the deadline passed; the last answer.
  const poll = async (request, ok, ms = 30000) => {
    for (const end = Date.now() + ms; ;) {
      const out = await ask(request);
      if (ok(out) || Date.now() > end) return out;
      await sleep(100);
    }
  };
  const shown = [];
  q.listen('fps-overlay', (value) => shown.push(value));
  const config = (patch) => q.invoke('fps_set_config', { config: { ...base, ...patch } });
  const overlayInfo = 'exec:xwininfo -name "Quorvant FPS" | grep -E "Absolute upper-left|Width|Height|Map State"';
  const geometry = (out) => {
    const n = (label) => Number((out.match(new RegExp(`${label}:\\s*(-?\\d+)`)) || [])[1]);
    return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), w: n('Width'), h: n('Height'),
      viewable: out.includes('IsViewable') };
  };
  // A press and the overlay event it brought; a press that should do nothing is given a short while.
  const press = async (keys, expect) => {
    const before = shown.length;
    await ask(`exec:xdotool key ${keys}`);
    const came = await until(() => shown.length > before, expect ? 30000 : 1500);
    await report(`print:press ${keys} ${came ? shown.at(-1) : 'none'}`);
  };
  const hotkey = async (text, keys) => {
    await config({ hotkey: text });
    await report(`print:${await poll(`held:${keys}`, (out) => out === 'held 1')} ${keys}`);
  };
  let base;
  try {
    for (let i = 0; i < 600 && !document.querySelector('[data-testid=titlebar]'); i++) await sleep(100);
    base = await q.invoke('fps_config', {});
    await config({ corner: 'tl' });
    await ask('exec:xdotool search --name "^Quorvant$" windowmove %@ 0 0 windowactivate %@');
    await report(`print:active ${await poll('exec:xdotool getactivewindow getwindowname', (out) => out === 'exec 0 Quorvant ')}`);
    await q.invoke('fps_overlay', { show: true });
    await report(`print:shown ${await until(() => shown.length >= 1)} ${shown[0]}`);
    // The overlay's page loads, measures its panel and has the window placed in the corner.
    const placed = await poll(overlayInfo, (out) => {
      const g = geometry(out);
      return g.viewable && g.x === 12 && g.y === 12;
    });
    await report(`print:placed ${placed}`);
    await report(`print:focus ${await ask('exec:xdotool getactivewindow getwindowname')}`);
    await report(`print:state ${await ask('exec:xprop -name "Quorvant FPS" _NET_WM_STATE')}`);
    const clicks = [];
    document.addEventListener('mousedown', (e) => clicks.push(`${e.screenX},${e.screenY}`), true);
    await ask('exec:xdotool mousemove 40 120 click 1');
    await until(() => clicks.length > 0);
    await report(`print:clicks ${clicks.join(' ') || 'none'}`);
    await ask('screen');
    for (const corner of ['tr', 'bl', 'br', 'tl']) {
      await config({ corner });
      await q.invoke('fps_overlay_layout', { width: 200, height: 100 });
      const at = await poll(overlayInfo, (out) => {
        const g = geometry(out);
        const x = corner[1] === 'r' ? g.x + g.w === 1600 - 12 : g.x === 12;
        const y = corner[0] === 'b' ? g.y + g.h === 1100 - 48 : g.y === 12;
        return x && y;
      });
      await report(`print:corner ${corner} ${at}`);
    }
    await report(`print:${await poll('held:Shift+F11', (out) => out === 'held 1')} Shift+F11`);
    await press('shift+F11', true);  // hides
    await press('shift+F11', true);  // shows
    await hotkey('Ctrl+Alt+O', 'Ctrl+Alt+O');
    await report(`print:${await ask('held:Shift+F11')} Shift+F11`);  // the old key is free again
    await press('ctrl+alt+o', true);  // the new key hides it
    await press('shift+F11', false);  // the old key does nothing
    await press('ctrl+alt+o', true);  // shows again
    await report(`print:${await ask('grab:Ctrl+Alt+P')}`);
    await config({ hotkey: 'Ctrl+Alt+P' });
    await report(`print:${await ask('held:Ctrl+Alt+O')} Ctrl+Alt+O`);
    await press('ctrl+alt+p', false);  // held by another client: the hotkey is off
    await hotkey('Shift+F11', 'Shift+F11');  // no harm done: the next key works
    await press('shift+F11', true);  // hides
    await press('shift+F11', true);  // shows
    const before = shown.length;
    await q.invoke('fps_stop', {});
    await until(() => shown.length > before);
    await report(`print:stopped ${shown.at(-1)}`);
    await report(`print:hidden ${await poll(overlayInfo, (out) => !geometry(out).viewable)}`);
    await report(`print:focus ${await ask('exec:xdotool getactivewindow getwindowname')}`);
    report('snapshot');
  } catch (error) {
    report('print:failure ' + error);
    report('snapshot');
  }
})();
