// The performance section: the system benchmark with its stages and kept results, and the disk
// speed test on the stand-in machine's C: (the page server runs both on small sizes), the stress
// test and the system measurement.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { JOB_TIMEOUT, SERVER_INSTALLED, browserSuite, openApp, screenshot, serving, until, withServer } from './harness.mjs';

const EARLIER = {
  at: '2026-12-01T10:30:00.000Z',
  result: { cpuSingle: 123.4, cpuMulti: 987.6, threads: 8, ramGbs: 12.5, diskWrite: 1500, diskRead: 2100 },
};

async function openPerf(browser, server, tab) {
  const opened = await openApp(browser, server, { storage: { 'quorvant.page': 'perf', 'quorvant.perfTab': tab } });
  await opened.page.getByTestId('page-perf').waitFor();
  return opened;
}

// The page store `name` once it holds `count` entries: the page shows a result before its write to
// the store has landed.
function storeHolding(server, name, count) {
  return until(async () => {
    const read = await server.invoke('read_store', { name });
    return read.ok?.length === count && read;
  }, `${count} entries in the store "${name}"`);
}

describe('performance page', () => {
  const suite = browserSuite();

  test('the benchmark shows its stages, its six figures and keeps them beside earlier ones', withServer({}, async (server) => {
    assert.deepEqual(await server.invoke('write_store', { name: 'bench', value: [EARLIER] }), { ok: null });
    const { page, context, problems } = await openPerf(suite.browser, server, 'bench');
    await page.getByTestId('bench-history').getByText('123,4').waitFor();
    await screenshot(page, 'perf-bench-earlier');

    await page.getByTestId('bench-start').click();
    await page.getByTestId('bench-progress').waitFor();
    await page.getByTestId('bench-progress').getByText('Процессор, все потоки').waitFor();
    await screenshot(page, 'perf-bench-running');
    await page.getByTestId('bench-result').waitFor({ timeout: JOB_TIMEOUT });
    assert.equal(await page.getByTestId('bench-progress').count(), 0);
    for (const key of ['cpuSingle', 'cpuMulti', 'threads', 'ramGbs', 'diskWrite', 'diskRead'])
      assert.notEqual((await page.getByTestId(`bench-${key}`).locator('.stat-value').innerText()).trim(), '—', key);
    // the earlier run stays listed under the new one
    await page.getByTestId('bench-history').getByText('123,4').waitFor();
    await screenshot(page, 'perf-bench-result');

    const kept = await storeHolding(server, 'bench', 2);
    assert.deepEqual(kept.ok[1], EARLIER);
    assert.deepEqual(Object.keys(kept.ok[0].result), ['cpuSingle', 'cpuMulti', 'threads', 'ramGbs', 'diskWrite', 'diskRead']);

    // a reload shows both from the store
    await page.reload();
    await page.getByTestId('bench-history').locator('tbody tr').nth(1).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('the disk test offers the fixed drives, shows its phases and the figures', withServer({}, async (server) => {
    const { page, context, problems } = await openPerf(suite.browser, server, 'disk');
    const chooser = page.getByTestId('disk-drive');
    await chooser.waitFor();
    assert.match(await chooser.locator('option').first().innerText(), /^C: — свободно [\d\s ,]+ ГБ из [\d\s ,]+ ГБ$/);
    await page.getByTestId('disk-start').click();
    await page.getByTestId('disk-progress').waitFor();
    await screenshot(page, 'perf-disk-running');
    await page.getByTestId('disk-result').waitFor({ timeout: JOB_TIMEOUT });
    for (const key of ['seqRead', 'seqWrite', 'rndRead', 'rndWrite'])
      assert.notEqual((await page.getByTestId(`disk-${key}`).locator('.stat-value').innerText()).trim(), '—', key);
    await page.getByTestId('disk-rndRead').getByText('IOPS').waitFor();
    assert.ok(!existsSync(`${server.root}/machine/drives/C/QuorvantDiskTest.tmp`));
    await screenshot(page, 'perf-disk-result');
    assert.deepEqual(problems, []);
    await context.close();
  }));

  // A link planted at the scratch file's name is refused, never written through.
  test('a failed disk test shows why', async () => {
    await serving({}, async (server) => {
      mkdirSync(`${server.root}/machine/drives/C`, { recursive: true });
      writeFileSync(`${server.root}/canary`, 'canary');
      symlinkSync(`${server.root}/canary`, `${server.root}/machine/drives/C/QuorvantDiskTest.tmp`);
      const { page, context, problems } = await openPerf(suite.browser, server, 'disk');
      await page.getByTestId('disk-drive').waitFor();
      await page.getByTestId('disk-start').click();
      await page.getByTestId('disk-error').getByText('запись через ссылку не выполняется').waitFor();
      assert.equal(readFileSync(`${server.root}/canary`, 'utf8'), 'canary');
      await screenshot(page, 'perf-disk-error');
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});

describe('performance page: stress test and measurement', () => {
  const suite = browserSuite();

  test('a stress test starts, shows its ticks and stops', withServer({}, async (server) => {
    const { page, context, problems } = await openPerf(suite.browser, server, 'stress');
    // processor load only: half of this machine's memory is not the test's to take
    await page.getByTestId('stress-ram').click();
    await page.getByTestId('stress-ram').getByText('Выкл.').waitFor();
    await page.getByTestId('stress-start').click();
    await page.getByTestId('stress-stop').waitFor();
    // a few ticks on the charts
    await page.getByTestId('stress-seconds').getByText('3 с').waitFor();
    await page.getByTestId('stress-load-chart').locator('canvas').waitFor();
    await screenshot(page, 'perf-stress-running');
    await page.getByTestId('stress-stop').click();
    await page.getByTestId('stress-end').getByText('Тест остановлен').waitFor();
    await page.getByTestId('stress-start').waitFor();
    await screenshot(page, 'perf-stress-stopped');

    // A refusal right after the end is told at once: the page does not ask again.
    let calls = 0;
    await page.route('**/__test__/invoke/stress_start', (route) => {
      calls += 1;
      if (calls === 1) return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'Стресс-тест уже идёт' }) });
      return route.continue();
    });
    await page.getByTestId('stress-start').click();
    await page.getByTestId('stress-error').getByText('Стресс-тест уже идёт').waitFor();
    await page.getByTestId('stress-start').waitFor();
    assert.equal(calls, 1);

    // "Запустить" then starts a new test with one call: the stopped test's workers have ended
    // before its last tick.
    await page.getByTestId('stress-start').click();
    await page.getByTestId('stress-stop').waitFor();
    await page.getByTestId('stress-seconds').getByText('1 с').waitFor();
    assert.equal(await page.getByTestId('stress-error').count(), 0);
    assert.equal(calls, 2);
    await page.getByTestId('stress-stop').click();
    await page.getByTestId('stress-end').getByText('Тест остановлен').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a measurement is shown and kept beside the earlier one', withServer({}, async (server) => {
    const { page, context, problems } = await openPerf(suite.browser, server, 'measure');
    for (let round = 1; round <= 2; round += 1) {
      await page.getByTestId('measure-start').click();
      await page.getByTestId('measure-progress').waitFor();
      await page.getByTestId('measure-progress').waitFor({ state: 'detached', timeout: JOB_TIMEOUT });
    }
    await page.getByTestId('measure-result').waitFor();
    assert.match(await page.getByTestId('measure-cpuIdle').innerText(), /%/);
    await page.getByTestId('measure-history').locator('tbody tr').first().waitFor();
    const kept = await storeHolding(server, 'measures', 2);
    assert.deepEqual(Object.keys(kept.ok[0].result), ['ramUsedGb', 'ramTotalGb', 'processes', 'services', 'startup', 'cpuIdle', 'bootMs']);
    await screenshot(page, 'perf-measure');
    assert.deepEqual(problems, []);
    await context.close();
  }));
});

describe('performance page: frame-rate monitor', () => {
  const suite = browserSuite();

  // PresentMon's stand-in plays a game at 100 frames per second and a launcher at 30.
  const withGame = (data) => {
    const machine = join(dirname(data), 'machine');
    mkdirSync(machine, { recursive: true });
    writeFileSync(join(machine, 'presentmon.json'), JSON.stringify({
      banner: ['PresentMon 2.3.0'],
      processes: [
        { pid: 4242, app: 'game.exe', frameMs: [10, 10, 10, 10, 10, 10, 10, 10, 10, 10] },
        { pid: 77, app: 'launcher.exe', frameMs: 33.3 },
      ],
    }));
  };

  test('the monitor starts, measures the game and stops', withServer({ server: SERVER_INSTALLED, prepare: withGame }, async (server) => {
    const { page, context, problems } = await openPerf(suite.browser, server, 'fps');
    await page.getByTestId('fps-status').getByText('Мониторинг выключен').waitFor();
    await screenshot(page, 'perf-fps-stopped');
    await page.getByTestId('fps-start').click();
    await page.getByTestId('fps-app').getByText('game.exe').waitFor();
    await page.getByTestId('fps-fps').getByText('100,0').waitFor();
    await page.getByTestId('fps-status').getByText('PresentMon работает').waitFor();
    assert.equal(await page.getByTestId('fps-frametime').locator('.stat-value').innerText(), '10,00 мс');
    assert.notEqual(await page.getByTestId('fps-ram').locator('.stat-value').innerText(), '—');
    // a steady game draws a flat line, which has no area: its points are what shows it
    await page.locator('[data-testid="fps-graph"] polyline').waitFor({ state: 'attached' });
    assert.ok(Number(await page.getByTestId('fps-graph').getAttribute('data-points')) > 0);
    await screenshot(page, 'perf-fps-running');
    await page.getByTestId('fps-stop').click();
    await page.getByTestId('fps-status').getByText('Мониторинг выключен').waitFor();
    await page.getByTestId('fps-start').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a recording shows its path with a link to the file', async () => {
    const recordEveryRun = (data) => {
      withGame(data);
      const dataDir = join(dirname(data), 'local', 'Quorvant');
      mkdirSync(dataDir, { recursive: true });
      writeFileSync(join(dataDir, 'fps.json'), JSON.stringify({
        metrics: ['fps'], corner: 'tl', scale: 1, opacity: 0.85, hotkey: 'Shift+F11', csv: true,
      }));
    };
    await serving({ server: SERVER_INSTALLED, prepare: recordEveryRun }, async (server) => {
      const { page, context, problems } = await openPerf(suite.browser, server, 'fps');
      assert.deepEqual((await server.invoke('fps_start')).ok, null);
      await page.getByTestId('fps-recording').waitFor();
      assert.match(await page.getByTestId('fps-recording').innerText(), /Quorvant FPS\\fps_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv/);
      await screenshot(page, 'perf-fps-recording');
      await page.getByTestId('fps-stop').click();
      await page.getByTestId('fps-start').waitFor();
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});

describe('frame-rate overlay and settings', () => {
  const suite = browserSuite();

  const TICK = {
    app: 'game.exe', fps: 143.6, low1: 98.2, low01: 61.4, frametime: 6.96, graph: [6.9, 7.1, 6.8, 12.5, 7.0],
    cpuLoad: 41.2, cpuTemp: 63.5, cpuMhz: 4350, gpuLoad: 97, gpuTemp: 71, gpuCoreMhz: 1920, gpuMemMhz: 10501,
    ramUsedMb: 9120, ramTotalMb: 32768, vramUsedMb: 6144, vramTotalMb: 12288, presentmon: 'ok', recording: null, overlay: true,
  };

  test('the overlay draws the chosen figures from fps-tick at two scales', withServer({ server: SERVER_INSTALLED }, async (server) => {
    for (const scale of [1, 2]) {
      const config = { metrics: ['fps', 'low1', 'graph', 'gpuTemp'], corner: 'br', scale, opacity: 0.9, hotkey: 'Shift+F11', csv: false };
      assert.equal((await server.invoke('fps_set_config', { config })).ok.scale, scale);
      const { page, context, problems } = await openApp(suite.browser, server, { hash: '#overlay', width: 400, height: 300 });
      await page.getByTestId('overlay-panel').waitFor();
      await server.emit('fps-tick', TICK);
      await page.getByTestId('overlay-fps').getByText('144').waitFor();
      assert.match(await page.getByTestId('overlay-low1').innerText(), /98/);
      assert.match(await page.getByTestId('overlay-gpuTemp').innerText(), /71°/);
      assert.equal(await page.getByTestId('overlay-cpu').count(), 0);  // not chosen
      await page.getByTestId('overlay-graph').waitFor();
      const order = await page.getByTestId('overlay-panel').evaluate((panel) =>
        [...panel.children].map((el) => el.dataset.testid).filter(Boolean));
      assert.deepEqual(order, ['overlay-fps', 'overlay-low1', 'overlay-graph', 'overlay-gpuTemp']);
      const zoom = await page.getByTestId('overlay-panel').evaluate((el) => el.style.zoom);
      assert.equal(Number(zoom), scale);
      await screenshot(page, `perf-fps-overlay-x${scale}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  }));

  test('the settings round-trip and refuse a bad hotkey', withServer({ server: SERVER_INSTALLED }, async (server) => {
    const { page, context, problems } = await openPerf(suite.browser, server, 'fps');
    await page.getByTestId('fps-settings').waitFor();
    const before = (await server.invoke('fps_config')).ok.metrics;
    await page.getByTestId('fps-metric-cpu').locator('input').uncheck();
    await page.getByTestId(`fps-metric-${before[1]}`).getByTitle('Выше').click();  // the second figure goes first
    await page.getByTestId('fps-hotkey').focus();
    await page.keyboard.press('Control+Alt+KeyO');
    assert.equal(await page.getByTestId('fps-hotkey').inputValue(), 'Ctrl+Alt+O');
    await page.getByTestId('fps-csv').click();
    await page.getByTestId('fps-save').click();
    await page.getByTestId('fps-saved').waitFor();
    const saved = (await server.invoke('fps_config')).ok;
    assert.equal(saved.hotkey, 'Ctrl+Alt+O');
    assert.equal(saved.csv, true);
    const expected = before.filter((id) => id !== 'cpu');
    [expected[0], expected[1]] = [expected[1], expected[0]];
    assert.deepEqual(saved.metrics, expected);
    await screenshot(page, 'perf-fps-settings');

    await page.getByTestId('fps-hotkey').focus();
    await page.keyboard.press('Control+Escape');
    await page.getByTestId('fps-save').click();
    await page.getByTestId('fps-settings-error').getByText('Неизвестная горячая клавиша').waitFor();
    assert.equal((await server.invoke('fps_config')).ok.hotkey, 'Ctrl+Alt+O');
    await screenshot(page, 'perf-fps-settings-bad-hotkey');
    assert.deepEqual(problems, []);
    await context.close();
  }));
});
