// What a careful user relies on, with the catalog the program ships, in both editions: a dialog
// keeps the keyboard and leaves the page behind it alone, a double click starts one run, charts
// label time the Russian way and start empty, one temperature everywhere, long network jobs say
// how long they take and can be left; and every section at the window's minimum size.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SERVER, SERVER_INSTALLED, JOB_TIMEOUT, WAIT_TIMEOUT, openApp, pageSuite, screenshot, until } from './harness.mjs';

export const EDITIONS = {
  portable: { name: 'portable', server: SERVER, installed: false },
  installed: { name: 'installed', server: SERVER_INSTALLED, installed: true },
};
const SMALL = { width: 1100, height: 700 };
const tweak = (page, id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
const journal = async (server) => (await server.invoke('get_journal', { limit: 1000 })).ok ?? [];

// The dialogs a user meets, how each is opened, and (where it has one) its harmless button.
const DIALOGS = [
  { page: 'tweaks', open: (page) => page.getByTestId('apply-location-off'), dialog: 'risk-dialog', harmless: 'Отмена' },
  {
    page: 'tweaks',
    open: async (page) => {
      await tweak(page, 'telemetry-off').locator('.tweak-head').click();
      return tweak(page, 'telemetry-off').getByTestId('details');
    },
    dialog: 'tweak-details',
    harmless: 'Закрыть',
  },
  { page: 'presets', open: (page) => page.getByTestId('run-level'), dialog: 'restore-prompt', harmless: 'Отмена' },
  { page: 'restore', open: (page) => page.getByTestId('delete-points'), dialog: 'delete-dialog', harmless: 'Отмена' },
  { page: 'restore', open: (page) => page.getByTestId('restore-toggle'), dialog: 'protection-off-dialog', harmless: 'Отмена' },
  { page: 'programs', open: (page) => page.getByTestId('uninstall').first(), dialog: 'uninstall-dialog', harmless: 'Отмена' },
  { page: 'drivers', open: (page) => page.getByTestId('driver-clean-run'), dialog: 'driver-clean-dialog', harmless: 'Отмена' },
  { page: 'settings', open: (page) => page.getByTestId('remove-program'), dialog: 'remove-dialog', harmless: 'Отмена', installed: true },
];

// Where the focus is: inside the open dialog or not, and the text of the focused control.
function focusState() {
  const el = document.activeElement;
  return { inside: !!el?.closest('[role="dialog"]'), text: el?.innerText?.trim() ?? '', start: el === window.__dialogStart };
}

// Tabs forwards and backwards once round the dialog: every stop is inside it, and it comes back
// to where it started; the window behind (navigation, title bar, the section) is inert meanwhile.
async function walkRound(page, what) {
  const start = await page.evaluate(focusState);
  assert.ok(start.inside, `${what}: the focus moved into the dialog`);
  const inert = await page.evaluate(() => ['nav', 'titlebar'].map((id) => !!document.querySelector(`[data-testid="${id}"]`).closest('[inert]')));
  assert.deepEqual(inert, [true, true], `${what}: the window behind is inert`);
  await page.evaluate(() => { window.__dialogStart = document.activeElement; });
  for (const key of ['Tab', 'Shift+Tab']) {
    let back = false;
    for (let i = 0; i < 30 && !back; i += 1) {
      await page.keyboard.press(key);
      const now = await page.evaluate(focusState);
      assert.ok(now.inside, `${what}: ${key} number ${i + 1} stays in the dialog (on "${now.text}")`);
      back = now.start;
    }
    assert.ok(back, `${what}: ${key} comes round to where it started`);
  }
  return start.text;
}

// The page's journal lines and the shown status of the tweak the first report reached by Tab
// (null on a section without it: read at once, as a locator would wait for the card in vain).
async function behind(server, page) {
  const card = tweak(page, 'cross-device-clipboard-off');
  return { journal: (await journal(server)).length, clipboard: (await card.count()) ? await card.getAttribute('data-status') : null };
}

// The walk through every dialog, with a page server of its own so that it runs beside the rest
// (trustSuite) where there is room.
export function trustDialogs(edition) {
  describe(`the dialogs a careful user can trust (${edition.name} edition, shipped catalog)`, () => {
    const suite = pageSuite({ server: edition.server, shipped: true });

    test('every dialog keeps the keyboard: Tab goes round inside, Enter on its harmless button changes nothing, the opener gets the focus back', async () => {
      for (const c of DIALOGS.filter((x) => !x.installed || edition.installed)) {
        const what = `${c.page}/${c.dialog}`;
        const { page, context, problems } = await openApp(suite.browser, suite.server, { ...SMALL, storage: { 'quorvant.page': c.page } });
        if (c.page === 'tweaks') await tweak(page, 'location-off').waitFor({ timeout: JOB_TIMEOUT });
        const opener = await c.open(page);
        await opener.waitFor();
        await page.waitForFunction((el) => !el.matches(':disabled') && !el.querySelector(':disabled'), await opener.elementHandle(), { timeout: WAIT_TIMEOUT });
        const before = await behind(suite.server, page);
        await opener.click();
        const dialog = page.getByTestId(c.dialog);
        await dialog.waitFor();
        const first = await walkRound(page, what);
        assert.equal(first, c.harmless, `${what}: it opens on its harmless button`);
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        const returned = await page.evaluate(() => !!document.activeElement && document.activeElement !== document.body);
        assert.ok(returned && (await opener.evaluate((el) => el.contains(document.activeElement))), `${what}: the focus is back on the opener`);
        assert.deepEqual(await behind(suite.server, page), before, `${what}: nothing behind the dialog changed`);
        assert.deepEqual(problems, [], what);
        await context.close();
      }
    });
  });
}

export function trustSuite(edition) {
  describe(`the page a careful user can trust (${edition.name} edition, shipped catalog)`, () => {
    const suite = pageSuite({ server: edition.server, shipped: true });

    test('the restore-point question opens on "Отмена" and enables its other button when the answer comes', async () => {
      const { page, context } = await openApp(suite.browser, suite.server, { ...SMALL, storage: { 'quorvant.page': 'presets' } });
      await page.getByTestId('run-level').click();
      const prompt = page.getByTestId('restore-prompt');
      await prompt.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'restore-prompt-cancel');
      await until(() => prompt.getByTestId('create-and-run').isEnabled(), 'the answer of restore_info');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'restore-prompt-cancel');
      await page.keyboard.press('Escape');
      await prompt.waitFor({ state: 'detached' });
      await context.close();
    });

    test('a double click on "Применить" makes one run and one journal line', async () => {
      const { page, context, problems } = await openApp(suite.browser, suite.server, SMALL);
      const card = tweak(page, 'telemetry-off');
      await card.waitFor({ timeout: JOB_TIMEOUT });
      const before = (await journal(suite.server)).filter((e) => e.id === 'telemetry-off').length;
      await card.getByTestId('apply-telemetry-off').dblclick();
      await page.locator('[data-testid="tweak"][data-id="telemetry-off"][data-status="on"]').waitFor({ timeout: JOB_TIMEOUT });
      await until(async () => !(await page.getByTestId('active-runs').count()), 'every run has ended', JOB_TIMEOUT);
      const lines = (await journal(suite.server)).filter((e) => e.id === 'telemetry-off').length;
      assert.equal(lines - before, 1, 'one journal line');
      await page.getByTestId('activity-button').click();
      assert.equal(await page.locator('[data-testid="run"][data-tweak="telemetry-off"]').count(), 1, 'one run');
      assert.deepEqual(problems, []);
      await context.close();
    });

    test('charts label time the Russian way without overlap, and empty charts show their empty state', async () => {
      const { page, context, problems } = await openApp(suite.browser, suite.server,
        { ...SMALL, storage: { 'quorvant.page': 'hardware', 'quorvant.hwTab': 'sensors' } });
      const chart = page.getByTestId('temp-chart');
      const tiles = { ЦП: page.getByTestId('stat-cpu'), Видеокарта: page.getByTestId('stat-gpu') };
      const empty = page.getByText('Эта машина пока не сообщила ни одной температуры.');
      await until(async () => (await chart.getAttribute('data-time-labels').catch(() => null)) || (await empty.count()), 'the chart or its empty state');
      const shown = {};
      for (const [label, tile] of Object.entries(tiles)) shown[label] = !/—/.test(await tile.locator('.stat-value').innerText());
      if (Object.values(shown).some(Boolean)) {
        // one temperature everywhere: what a tile shows, the chart charts
        const labels = JSON.parse(await until(() => chart.getAttribute('data-time-labels'), 'the time axis'));
        const legend = await chart.locator('.u-legend').innerText();
        for (const [label, has] of Object.entries(shown)) if (has) assert.match(legend, new RegExp(label), `the chart charts ${label}`);
        assert.doesNotMatch(legend, /--|\b[AP]M\b/i);
        assert.match(legend, /Время\s*\d\d:\d\d:\d\d/, 'the legend reads the latest moment');
        assertTimeLabels(labels);
      } else {
        assert.equal(await chart.count(), 0, 'no chart without a temperature');
      }
      await screenshot(page, `trust-hardware-chart-${edition.name}`);

      // the stress test's empty charts and its temperature, read as the hardware page reads it
      await page.getByTestId('nav-perf').click();
      await page.getByTestId('perf-tabs').locator('[data-value="stress"]').click();
      for (const id of ['stress-load-chart', 'stress-ram-chart', 'stress-disk-chart']) {
        const empty = page.getByTestId(id);
        await empty.waitFor();
        assert.equal(await empty.getAttribute('data-empty'), 'true', `${id} is empty before a test`);
        assert.doesNotMatch(await empty.innerText(), /1970|1\/1\/70/);
      }
      const stressTemp = page.getByTestId('stress-cpu-temp').locator('.stat-value');
      if (shown.ЦП) await until(async () => /°C/.test(await stressTemp.innerText()), 'the stress test shows the processor temperature');
      const heat = JSON.parse(await until(() => page.getByTestId('stress-temp-chart').getAttribute('data-time-labels'), 'the stress temperature axis'));
      assertTimeLabels(heat);

      await page.getByTestId('nav-hardware').click();
      await page.getByTestId('hw-tabs').locator('[data-value="gpu"]').click();
      const gpu = page.getByTestId('gpu-chart');
      await gpu.waitFor();
      assert.equal(await gpu.getAttribute('data-empty'), 'true', 'the GPU chart is empty before a test');
      assert.doesNotMatch(await page.getByTestId('gpu-stress-view').innerText(), /1970|1\/1\/70/);
      assert.deepEqual(problems, []);
      await context.close();
    });

    test('the network check says how long it takes, is kept when its tab is left, and never runs twice', async () => {
      const { page, context, problems } = await openApp(suite.browser, suite.server,
        { ...SMALL, storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'net' } });
      const probe = { calls: 0, release: null };
      const answered = new Promise((resolve) => { probe.release = resolve; });
      await page.route('**/__test__/invoke/service_net_probe', async (route) => {
        probe.calls += 1;
        await answered;
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: PROBE }) });
      });
      await page.getByTestId('net-check-start').click();
      const busy = page.getByTestId('net-check-busy');
      await busy.waitFor();
      assert.match(await busy.innerText(), /до минуты/);
      await page.getByTestId('remote-tabs').locator('[data-value="session"]').click();
      await page.getByTestId('remote-tabs').locator('[data-value="net"]').click();
      await busy.waitFor();
      assert.ok(await page.getByTestId('net-check-start').isDisabled(), 'no second check while one runs');
      await page.getByTestId('net-check-start').click({ force: true }).catch(() => {});
      probe.release();
      await page.getByTestId('net-verdict').waitFor();
      assert.equal(probe.calls, 1);
      assert.doesNotMatch(await page.getByTestId('check-ipv4').innerText(), /—:\d/, 'no port without an address');
      assert.deepEqual(problems, []);
      await context.close();
    });

    test('after its last tick the stress test keeps its figures, and a start on that tick is asked once', async () => {
      const { page, context, problems } = await openApp(suite.browser, suite.server,
        { ...SMALL, storage: { 'quorvant.page': 'perf', 'quorvant.perfTab': 'stress' } });
      const answers = [{ ok: null }, { ok: null }];
      let starts = 0;
      await page.route('**/__test__/invoke/stress_start', (route) => {
        const body = JSON.stringify(answers[Math.min(starts, answers.length - 1)]);
        starts += 1;
        return route.fulfill({ status: 200, contentType: 'application/json', body });
      });
      const tick = (seconds, done) => suite.server.emit('stress-event',
        { seconds, cpu: 99.5, ramUsed: 7.5, ramTotal: 16, diskMbs: 0, errors: 0, done, reason: done ? 'stopped' : '' });
      await page.getByTestId('stress-start').click();
      await page.getByTestId('stress-stop').waitFor();
      await tick(1, false);
      await tick(2, true);
      await page.getByTestId('stress-end').waitFor();
      await page.getByTestId('stress-start').click();
      await until(() => starts === 2, 'the new start');
      await page.getByTestId('stress-stop').waitFor();
      assert.equal(await page.getByTestId('stress-error').count(), 0, 'no "уже идёт" for the user');
      assert.match(await page.getByTestId('stress-seconds').innerText(), /2 с/, 'the last figures stay until the new test ticks');
      await tick(1, false);
      await page.getByTestId('stress-seconds').getByText('1 с').waitFor();
      await tick(2, true);
      assert.deepEqual(problems, []);
      await context.close();
    });

    if (edition.installed) {
      test('the helper\'s search says how long it may take and can be stopped', async () => {
        const { page, context, problems } = await openApp(suite.browser, suite.server,
          { ...SMALL, storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'helper' } });
        const calls = [];
        let answer;
        const answered = new Promise((resolve) => { answer = resolve; });
        await page.route('**/__test__/invoke/service_connect', async (route) => {
          calls.push('service_connect');
          await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(await answered) });
        });
        await page.route('**/__test__/invoke/service_disconnect', (route) => {
          calls.push('service_disconnect');
          answer({ err: 'Поиск прерван' });
          return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: null }) });
        });
        await page.getByTestId('helper-form').waitFor();
        await page.getByTestId('helper-code').fill('K7QM-3XTP-9WHC-R2DV');
        await page.getByTestId('helper-own-login').fill('pomoshnik');
        await page.getByTestId('helper-own-password').fill('пароль');
        await page.getByTestId('helper-connect').click();
        const progress = page.getByTestId('helper-progress');
        await progress.waitFor();
        assert.match(await progress.innerText(), /до минуты/);
        await screenshot(page, 'trust-helper-search');
        await page.getByTestId('helper-stop').click();
        await page.getByTestId('helper-form').waitFor();
        await page.getByTestId('helper-stopped').waitFor();
        await until(() => calls.length === 2, 'the search answered');
        assert.deepEqual(calls, ['service_connect', 'service_disconnect']);
        assert.equal(await page.getByTestId('helper-error').count(), 0, 'a stopped search is no failure');
        assert.deepEqual(problems, []);
        await context.close();
      });
    }

    test('every section at 1100×700, light and dark: nothing wider than the window, whole words in the categories', async () => {
      for (const theme of ['light', 'dark']) {
        const { page, context, problems } = await openApp(suite.browser, suite.server, { ...SMALL, theme });
        await tweak(page, 'telemetry-off').waitFor({ timeout: JOB_TIMEOUT });
        const split = await page.getByTestId('categories').locator('.cat .name').evaluateAll((names) => names
          .filter((el) => el.scrollWidth > el.clientWidth || [...el.textContent.matchAll(/\S+/g)].some((w) => {
            const range = document.createRange();
            const node = el.firstChild;
            range.setStart(node, w.index);
            range.setEnd(node, w.index + w[0].length);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
          })).map((el) => el.textContent));
        assert.deepEqual(split, [], `${theme}: no category name breaks inside a word`);
        const sections = await page.getByTestId('nav').locator('[data-testid^="nav-"]').evaluateAll((els) => els.map((el) => el.dataset.testid.slice(4)));
        assert.ok(sections.length >= 15, `every section is in the navigation: ${sections}`);
        for (const section of sections) {
          await page.getByTestId(`nav-${section}`).click();
          await page.locator('.page h1.page-title').first().waitFor();
          assert.ok(await page.locator('.page .page-header .page-lede').first().isVisible(), `${section}: the shared header with its line`);
          const english = MACHINE_WORDS[section];
          if (english) {
            await page.getByTestId(english.shown).first().waitFor();
            assert.doesNotMatch(await page.locator('.page').innerText(), english.words, `${section}: the machine's words in Russian`);
          }
          const wide = await page.evaluate(() => { const el = document.querySelector('.page'); return el.scrollWidth - el.clientWidth; });
          assert.ok(wide <= 0, `${section} (${theme}): nothing is wider than the window (${wide} px)`);
          await screenshot(page, `section-${section}-1100x700-${theme}-${edition.name}`);
        }
        assert.deepEqual(problems, [], theme);
        await context.close();
      }
    });
  });
}

// What the machine reports in its own words and the page must say in Russian, per section.
const MACHINE_WORDS = {
  disks: { shown: 'disk', words: /\bUnspecified\b/ },
  drivers: { shown: 'driver-adapter', words: /\b\d{1,2}[-/]\d{1,2}[-/]\d{4}\b/ },
  image: { shown: 'iso-lang', words: /\b(English|German|Russian)\b/ },
};

// The time axis's labels as drawn: 24-hour "ЧЧ:ММ" or "ЧЧ:ММ:СС" (or "дд.мм" for days), left to
// right with room between them.
function assertTimeLabels(labels) {
  assert.ok(labels.length > 0, 'the time axis has labels');
  for (const l of labels) assert.match(l.text, /^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d)?$|^\d\d\.\d\d$/, `label "${l.text}"`);
  for (let i = 1; i < labels.length; i += 1)
    assert.ok(labels[i].x - labels[i - 1].x >= 8 * labels[i - 1].text.length, `labels ${labels[i - 1].text} and ${labels[i].text} do not overlap`);
}

const PROBE = {
  elapsed_ms: 61234,
  verdict: { reach: 'blocked', double_nat: false, upnp: false, ipv6: false, dht: false },
  ipv4: { local: null, local_port: 36973, public: null, port_preserved: null, nat: 'udp_blocked', stun: [{ server: 'stun.example.org:3478', error: 'нет ответа' }] },
  ipv6: { error: 'нет глобального адреса IPv6' },
  upnp: { found: false },
  dht: { error: 'нет связи с DHT' },
};
