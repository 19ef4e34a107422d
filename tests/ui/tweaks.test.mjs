// The tweak pages against the real back end: the catalog, search, applying a tweak with an
// option and reverting it, run output, tweak details, the journal and the security module.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openApp, pageSuite, screenshot, waitForToolCall } from './harness.mjs';

describe('tweak pages', () => {
  const suite = pageSuite();

  const tweak = (page, id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
  const waitStatus = (page, id, status) =>
    page.locator(`[data-testid="tweak"][data-id="${id}"][data-status="${status}"]`).waitFor();

  test('the catalog loads with its categories, groups and the status of every tweak', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await tweak(page, 'ui_telemetry').waitFor();
    const categories = await page.getByTestId('categories').locator('.cat .name').allInnerTexts();
    assert.deepEqual(categories, ['Все твики', 'Популярные', 'Конфиденциальность', 'Проводник и панель задач', 'Питание']);
    // the security module's tweak is not in the main list
    assert.equal(await tweak(page, 'ui_smartscreen').count(), 0);
    await page.locator('.group-title', { hasText: 'Телеметрия' }).waitFor();
    for (const id of ['ui_telemetry', 'ui_ext', 'ui_align', 'ui_hiber'])
      assert.match(await tweak(page, id).getAttribute('data-status'), /^(on|off|partial|unknown)$/);
    await waitStatus(page, 'ui_ext', 'off');
    await screenshot(page, 'tweaks-dark');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('search finds tweaks by title, description and keywords across categories', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { width: 1100, height: 700 });
    await tweak(page, 'ui_telemetry').waitFor();
    const ids = async () => page.locator('[data-testid="tweak"]').evaluateAll((els) => els.map((e) => e.dataset.id));
    const search = page.getByTestId('search');
    await search.fill('расширения');
    assert.deepEqual(await ids(), ['ui_ext']);
    await search.fill('DiagTrack'); // a keyword only
    assert.deepEqual(await ids(), ['ui_telemetry']);
    await search.fill('файл'); // descriptions of two categories, and of the security module
    assert.deepEqual((await ids()).sort(), ['ui_ext', 'ui_hiber', 'ui_smartscreen']);
    await search.fill('нет такого твика');
    await page.getByText('Ничего не найдено').waitFor();
    await search.fill('');
    await page.getByTestId('categories').locator('[data-cat="02"]').click();
    assert.deepEqual(await ids(), ['ui_hiber']);
    await screenshot(page, 'tweaks-minimum-size-dark');
    await context.close();
  });

  test('apply with an option turns the status on; revert turns it off', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    const card = tweak(page, 'ui_align');
    await card.waitFor();
    await waitStatus(page, 'ui_align', 'off');
    await card.locator('.tweak-head').click();
    // the default choice is "center", which the check does not count as applied
    await card.getByTestId('opt-align').locator('input[value="left"]').check();
    await card.getByTestId('apply').click();
    // a tweak "with caution" asks first
    await page.getByTestId('risk-confirm').click();
    await waitStatus(page, 'ui_align', 'on');
    const run = card.getByTestId('run-view');
    await run.and(page.locator('[data-state="done"]')).waitFor();
    await run.getByText('Выравнивание: left').waitFor();
    await card.getByTestId('run-result').and(page.locator('.success')).waitFor();
    assert.equal((await suite.server.invoke('check_status', { ids: ['ui_align'] })).ok.ui_align, 'on');
    // the change is on the machine itself: the command-line mode sees it too
    assert.deepEqual(suite.server.cliStatuses(['ui_align']), { ui_align: 'on' });
    await screenshot(page, 'tweak-applied-dark');

    await card.getByTestId('revert').click();
    await waitStatus(page, 'ui_align', 'off');
    assert.equal((await suite.server.invoke('check_status', { ids: ['ui_align'] })).ok.ui_align, 'off');
    assert.deepEqual(suite.server.cliStatuses(['ui_align']), { ui_align: 'off' });
    // the key existed before the revert, so it was saved first; the link opens that folder
    await card.getByTestId('backup-link').click();
    await waitForToolCall(suite.server, (c) => /explorer/i.test(c.tool) && c.commandLine.includes('RegistryBackups'));
    // the option choice is remembered for the next time
    await page.reload();
    await tweak(page, 'ui_align').locator('.tweak-head').click();
    assert.equal(await tweak(page, 'ui_align').getByTestId('opt-align').locator('input:checked').getAttribute('value'), 'left');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a run shows its queue state, output lines and backup folder in the activity panel', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    await tweak(page, 'ui_telemetry').waitFor();
    await page.getByTestId('apply-ui_telemetry').click();
    // the panel opens when asked for, so it never covers the list on its own
    await page.getByTestId('activity-button').click();
    await page.getByTestId('activity').waitFor();
    const run = page.getByTestId('activity').locator('[data-testid="run"][data-tweak="ui_telemetry"]').first();
    await run.locator('[data-state="done"]').waitFor();
    await run.getByText('Отключаю сбор данных').waitFor();
    await run.getByText('Готово', { exact: true }).first().waitFor();
    await waitStatus(page, 'ui_telemetry', 'on');
    await screenshot(page, 'activity-dark');
    await context.close();
  });

  test('tweak details show the checks and the apply script without comments', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    const card = tweak(page, 'ui_telemetry');
    await card.locator('.tweak-head').click();
    await card.getByTestId('details').click();
    const dialog = page.getByTestId('tweak-details');
    await dialog.getByTestId('details-checks').waitFor();
    await dialog.getByTestId('details-checks').getByText('Software\\QuorvantPageTest\\Privacy', { exact: false }).waitFor();
    const script = await dialog.getByTestId('details-script').innerText();
    assert.match(script, /reg add/);
    assert.doesNotMatch(script, /::/);
    await screenshot(page, 'tweak-details-dark');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await context.close();
  });

  test('the journal lists the runs newest first and filters them', async () => {
    // lists the runs of the tests above, so it needs what they need
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'journal' } });
    const entries = page.getByTestId('journal-entry');
    await entries.first().waitFor();
    const all = await entries.evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.action}`));
    assert.deepEqual(all.slice(0, 3), ['ui_telemetry:apply', 'ui_align:revert', 'ui_align:apply']);
    await page.getByTestId('journal-action').locator('[data-value="revert"]').click();
    assert.deepEqual(await entries.evaluateAll((els) => els.map((e) => e.dataset.id)), ['ui_align']);
    await page.getByTestId('journal-action').locator('[data-value="all"]').click();
    await page.getByTestId('journal-search').fill('телеметр');
    assert.deepEqual(await entries.evaluateAll((els) => els.map((e) => e.dataset.id)), ['ui_telemetry']);
    await entries.first().locator('.jrow-head').click();
    await entries.first().getByText('Отключаю сбор данных').waitFor();
    await page.getByTestId('journal-search').fill('');
    await screenshot(page, 'journal-dark');
    await context.close();
  });

  test('the security section shows the module state and its tweaks', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { theme: 'light', storage: { 'quorvant.page': 'security' } });
    await page.getByTestId('module-card').waitFor();
    await page.getByTestId('module-installed').getByText('Установлен').waitFor();
    await page.getByTestId('module-compatible').getByText('Совместим').waitFor();
    await tweak(page, 'ui_smartscreen').waitFor();
    await page.getByTestId('apply-ui_smartscreen').click();
    // an expert tweak asks first, its confirming button styled as destructive
    assert.match(await page.getByTestId('risk-confirm').getAttribute('class'), /\bdanger\b/);
    await page.getByTestId('risk-confirm').click();
    await waitStatus(page, 'ui_smartscreen', 'on');
    await screenshot(page, 'security-light');
    await context.close();
  });

  test('an interactive tweak says that a console window will open; catalog texts stay text', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { theme: 'light' });
    const card = tweak(page, 'ui_hiber');
    await card.locator('.tweak-head').click();
    await card.getByText('откроется окно консоли', { exact: false }).waitFor();
    await card.getByText('Нужна перезагрузка', { exact: false }).waitFor();
    await card.getByText('<img src="x" onerror="window.__injected = 1"> <b>не разметка</b>', { exact: false }).waitFor();
    assert.equal(await card.locator('img, b').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await screenshot(page, 'tweaks-light');
    await context.close();
  });
});

describe('security module that cannot be used', () => {
  const suite = pageSuite({
    prepare(data) {
      const file = join(data, 'modules/security/module.json');
      const module = JSON.parse(readFileSync(file, 'utf8'));
      writeFileSync(file, JSON.stringify({ ...module, moduleApi: 2 }));
    },
  });

  test('the section tells why the module is not used and lists none of its tweaks', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'security' } });
    await page.getByTestId('module-problem').getByText('модуль для другой версии программы (формат 2, нужен 1)').waitFor();
    await page.getByTestId('module-compatible').getByText('Несовместим').waitFor();
    assert.equal(await page.locator('[data-testid="tweak"]').count(), 0);
    await screenshot(page, 'security-problem-dark');
    await context.close();
  });
});
