// The page at the window's minimum and default sizes, where run results show, and the small
// things a user trips on: nothing clipped, whole words, Russian dates, one clear button, a status
// mark that is no checkbox, a spinner while a script loads, errors with their detail apart.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

const SIZES = [
  { width: 1100, height: 700, themes: ['light', 'dark'] },
  { width: 1320, height: 920, themes: ['dark'] },
];

// Nothing when the element is inside the window and not hidden by something clipping or covering
// it; else what is wrong, with the element's box and what its middle shows.
function notWhole(el) {
  const box = el.getBoundingClientRect();
  const where = `box ${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}x${Math.round(box.height)}`
    + ` in ${window.innerWidth}x${window.innerHeight}`;
  if (box.width === 0 || box.height === 0) return `empty (${where})`;
  if (box.left < 0 || box.top < 0 || box.right > window.innerWidth || box.bottom > window.innerHeight) return `outside (${where})`;
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (hit !== null && (el === hit || el.contains(hit))) return '';
  return `covered by ${hit === null ? 'nothing' : hit.outerHTML.slice(0, 300)} (${where})`;
}

// The number of lines the text of the element takes.
function lineCount(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
}

describe('layout and details', () => {
  const suite = pageSuite();
  const tweak = (page, id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
  const assertWhole = async (locator, message) => {
    const problem = await locator.evaluate(notWhole);
    assert.ok(!problem, `${message}: ${problem}`);
  };

  test('at the minimum and default sizes the frame, the status column, the refresh and the tabs are in the window', async () => {
    for (const { width, height, themes } of SIZES) {
      for (const theme of themes) {
        const { page, context, problems } = await openApp(suite.browser, suite.server, { theme, width, height });
        await tweak(page, 'ui_ext').and(page.locator('[data-status="off"]')).waitFor();
        const named = ['minimize', 'maximize', 'close', 'activity-button', 'refresh-status', 'status-filter', 'search'];
        for (const id of named) await assertWhole(page.getByTestId(id), `${width}x${height}: ${id} is shown whole`);
        for (const id of ['ui_telemetry', 'ui_ext', 'ui_align']) {
          await tweak(page, id).scrollIntoViewIfNeeded();
          await assertWhole(tweak(page, id).locator('.tweak-end .badge'), `${width}x${height}: the status of ${id}`);
          await assertWhole(tweak(page, id).locator('.tweak-end .btn'), `${width}x${height}: the button of ${id}`);
        }
        // a long Russian word keeps to one line instead of breaking inside it
        const privacy = page.getByTestId('categories').locator('.cat .name', { hasText: 'Конфиденциальность' });
        assert.equal(await privacy.evaluate(lineCount), 1, `${width}x${height}: "Конфиденциальность" is whole`);
        await page.evaluate(() => document.querySelector('.page').scrollTo(0, 0));
        if (width === 1100) await screenshot(page, `tweaks-${width}x${height}-${theme}`);
        // the list scrolls where it is taller than the window: its last card can be reached
        await tweak(page, 'ui_hiber').locator('.tweak-head').click();
        await tweak(page, 'ui_hiber').getByTestId('details').scrollIntoViewIfNeeded();
        await assertWhole(tweak(page, 'ui_hiber').getByTestId('details'), `${width}x${height}: the last card's buttons are reachable`);
        // the hardware page's tabs
        await page.getByTestId('nav-hardware').click();
        for (const tab of ['sensors', 'overclock', 'fans', 'gpu'])
          await assertWhole(page.getByTestId('hw-tabs').locator(`[data-value="${tab}"]`), `${width}x${height}: tab ${tab}`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
  });

  test('the journal writes dates the Russian way and keeps its filters on one row', async () => {
    assert.ok('ok' in (await suite.server.invoke('run_tweak', { id: 'ui_telemetry', action: 'apply' })));
    for (let i = 0; i < 300 && !(await suite.server.invoke('get_journal', { limit: 5 })).ok?.length; i += 1)
      await new Promise((resolve) => setTimeout(resolve, 100));
    for (const theme of ['light', 'dark']) {
      const { page, context, problems } = await openApp(suite.browser, suite.server,
        { theme, width: 1100, height: 700, storage: { 'quorvant.page': 'journal' } });
      const time = page.getByTestId('journal-time').first();
      await time.waitFor();
      assert.match(await time.innerText(), /^\d\d\.\d\d\.\d{4} \d\d:\d\d$/);
      const rows = await page.getByTestId('journal-filters').evaluate((bar) => {
        const boxes = [...bar.children].map((el) => el.getBoundingClientRect());
        return Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom));
      });
      assert.ok(rows, 'the search and both filters share one row');
      for (const id of ['journal-search', 'journal-action', 'journal-result']) await assertWhole(page.getByTestId(id), id);
      // the chevron says what it will do
      const chevron = page.getByTestId('journal-entry').first().locator('.chevron');
      assert.equal(await chevron.getAttribute('title'), 'Развернуть');
      await chevron.click();
      assert.equal(await chevron.getAttribute('title'), 'Свернуть');
      await screenshot(page, `journal-1100x700-${theme}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('the runs panel opens on request and pushes the list aside instead of covering it', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { width: 1100, height: 700 });
    await tweak(page, 'ui_ext').waitFor();
    await page.getByTestId('activity-button').click();
    const panel = page.getByTestId('activity');
    await panel.waitFor();
    const left = await panel.evaluate((el) => el.getBoundingClientRect().left);
    const right = await tweak(page, 'ui_ext').evaluate((el) => el.getBoundingClientRect().right);
    assert.ok(right <= left, `the cards end (${right}) before the panel starts (${left})`);
    await assertWhole(tweak(page, 'ui_ext').locator('.tweak-end .btn'), 'the card\'s button stays usable');
    await context.close();
  });

  test('the status mark is no checkbox, the search box has one clear button, the chevron follows its state', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    const card = tweak(page, 'ui_ext');
    await card.waitFor();
    const mark = card.getByTestId('state-dot');
    assert.equal(await mark.evaluate((el) => el.tagName), 'SPAN');
    assert.equal(await card.locator('.tweak-head input, .tweak-head [role="checkbox"]').count(), 0);
    assert.match(await mark.getAttribute('aria-label'), /применён/i);
    // a click on the mark opens the card like a click anywhere on the row
    await mark.click();
    await card.getByTestId('apply').waitFor();
    const chevron = card.locator('.chevron');
    assert.equal(await chevron.getAttribute('title'), 'Свернуть');
    await chevron.click();
    assert.equal(await chevron.getAttribute('title'), 'Развернуть');

    const search = page.getByTestId('search');
    await search.fill('расширения');
    // ours is the only one: a field of type "search" would add the engine's own
    assert.equal(await search.getAttribute('type'), 'text');
    assert.equal(await search.locator('xpath=..').locator('button').count(), 1);
    await search.locator('xpath=..').locator('button.clear').click();
    assert.equal(await search.inputValue(), '');
    await context.close();
  });

  test('the script pane shows a spinner while it loads; Security and Restore have icons of their own', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    // tweak_details is held back until the test lets it answer
    await page.evaluate(() => {
      const original = window.quorvant.invoke;
      let release;
      window.__release = new Promise((resolve) => { release = resolve; });
      window.__letGo = () => release();
      window.quorvant.invoke = async (name, args) => {
        if (name === 'tweak_details') await window.__release;
        return original(name, args);
      };
    });
    const card = tweak(page, 'ui_telemetry');
    await card.locator('.tweak-head').click();
    await card.getByTestId('details').click();
    await page.getByTestId('details-loading').locator('.ring').waitFor();
    await page.evaluate(() => window.__letGo());
    await page.getByTestId('details-script').waitFor();
    assert.equal(await page.getByTestId('details-loading').count(), 0);
    await page.keyboard.press('Escape');

    const icon = (id) => page.getByTestId(id).locator('svg path').getAttribute('d');
    assert.notEqual(await icon('nav-security'), await icon('nav-restore'));
    await context.close();
  });

  test('an error reply shows its Russian sentence first and the library text below it', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    await page.evaluate(async () => {
      const { html, render } = await import('/js/lib/html.js');
      const { InfoBar } = await import('/js/components/controls.js');
      const host = document.createElement('div');
      host.className = 'page';
      document.querySelector('main').prepend(host);
      render(html`<div>
        <${InfoBar} severity="error" testid="mixed">не удалось скачать: Could not resolve host: updates.example</${InfoBar}>
        <${InfoBar} severity="error" testid="english">Access is denied.</${InfoBar}>
        <${InfoBar} severity="error" testid="russian">нет твика ui_none: проверьте каталог</${InfoBar}>
      </div>`, host);
    });
    const lines = (id) => page.getByTestId(id).locator('.body').evaluate((body) =>
      [...body.childNodes].map((n) => n.textContent.trim()).filter(Boolean));
    assert.deepEqual(await lines('mixed'), ['не удалось скачать', 'Could not resolve host: updates.example']);
    assert.deepEqual(await lines('english'), ['Система сообщила об ошибке.', 'Access is denied.']);
    assert.deepEqual(await lines('russian'), ['нет твика ui_none: проверьте каталог']);
    await context.close();
  });

  test('the profiles page groups the applied tweaks by category, ticks a category at once, searches, and keeps its button in view', async () => {
    for (const id of ['ui_telemetry', 'ui_ext']) await suite.server.invoke('run_tweak', { id, action: 'apply' });
    const applied = async () => Object.values((await suite.server.invoke('check_status', { ids: ['ui_telemetry', 'ui_ext'] })).ok);
    for (let i = 0; i < 300 && (await applied()).some((s) => s !== 'on'); i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    const { page, context, problems } = await openApp(suite.browser, suite.server, { width: 1100, height: 700, storage: { 'quorvant.page': 'profiles' } });
    const exporter = page.getByTestId('profile-export');
    await exporter.locator('[data-testid="export-group"][data-cat="01"]').waitFor();
    assert.deepEqual(await exporter.getByTestId('export-group').evaluateAll((els) => els.map((e) => e.dataset.cat)), ['00', '01']);
    const save = page.getByTestId('save-profile');
    await save.getByText('Сохранить (2)').waitFor();
    await exporter.locator('[data-testid="export-group"][data-cat="01"]').getByTestId('export-all').uncheck();
    await save.getByText('Сохранить (1)').waitFor();
    assert.equal(await exporter.locator('[data-testid="export-tweak"][data-id="ui_ext"]').isChecked(), false);
    await page.getByTestId('export-search').fill('телеметр');
    assert.deepEqual(await exporter.getByTestId('export-tweak').evaluateAll((els) => els.map((e) => e.dataset.id)), ['ui_telemetry']);
    // scrolled to the end, the buttons are still there
    await page.evaluate(() => document.querySelector('.page').scrollTo(0, 1e6));
    await assertWhole(save, 'the save button stays in view');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the hardware tiles take the processor from the companion and the card\'s own temperature when the system has none', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    const cases = await page.evaluate(async () => {
      const { tileReadings } = await import('/js/state/temperatures.js');
      const temps = [{ id: '/lpc/chip0/temperature/0', value: 38 }, { id: '/amdcpu/0/temperature/0', value: 54.5 }];
      const gpus = [{ state: null }, { state: { temp: 61 } }];
      return [
        tileReadings({ cpu: 40, gpu: null }, temps, gpus),
        tileReadings({ cpu: 40, gpu: 57 }, [], gpus),
        tileReadings({ cpu: null, gpu: null }, [], []),
      ];
    });
    assert.deepEqual(cases, [{ cpu: 54.5, gpu: 61 }, { cpu: 40, gpu: 57 }, { cpu: null, gpu: null }]);
    await context.close();
  });

  test('the security section shows no internal path as a heading; the settings name the portable edition', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'security' } });
    const card = page.getByTestId('module-card');
    await card.waitFor();
    assert.doesNotMatch(await card.locator('.text').innerText(), /[\\/]modules[\\/]|portable/i);
    await page.getByTestId('nav-settings').click();
    await page.getByTestId('about').getByText('портативная').waitFor();
    assert.doesNotMatch(await page.getByTestId('about').innerText(), /переносн/);
    await context.close();
  });
});
