// The program out of reach: a call that cannot reach it ends its card or button in its failure
// state with a Russian message, a run whose events stopped coming ends failed, a section that did
// not load offers to try again, and everything works again once the program answers, without a
// reload. The page's calls are cut off in the browser, as a program that has gone away cuts them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

const LOST = 'Нет связи с программой';

describe('lost connection to the program', () => {
  const suite = pageSuite();
  const tweak = (page, id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
  const cutOff = (page) => page.route('**/__test__/invoke/**', (route) => route.abort('connectionrefused'));
  const reconnect = (page) => page.unroute('**/__test__/invoke/**');

  test('a run whose program went away ends failed and told, and the next run works once it is back', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    const card = tweak(page, 'ui_telemetry');
    await card.waitFor();
    await card.locator('.tweak-head').click();
    // the run is accepted, then the program is gone: none of its events comes
    await page.route('**/__test__/invoke/run_tweak', (route) => route.fulfill({ contentType: 'application/json', body: '{"ok":987654}' }),
      { times: 1 });
    await card.getByTestId('apply').click();
    await card.getByText('Выполняется').waitFor();
    await page.getByTestId('active-runs').getByText('1').waitFor();
    await cutOff(page);
    // the page finds out on its own, with nothing clicked
    await card.getByTestId('run-result').getByText(LOST).waitFor();
    assert.equal(await card.getByTestId('apply').isDisabled(), false);
    assert.equal(await page.getByTestId('active-runs').count(), 0);
    await screenshot(page, 'connection-run-lost');

    // a click while it is away: the failure in Russian, the button free again
    await card.getByTestId('apply').click();
    await page.locator('.toast-area').getByText(LOST).first().waitFor();
    assert.equal(await card.getByTestId('apply').isDisabled(), false);
    assert.doesNotMatch(await page.locator('.app').innerText(), /Failed to fetch/);

    // back: another card's run goes through to its end
    await reconnect(page);
    const other = tweak(page, 'ui_ext');
    await other.locator('.tweak-head').click();
    await other.getByTestId('apply').click();
    await other.getByTestId('run-result').waitFor();
    assert.doesNotMatch(await other.getByTestId('run-result').innerText(), new RegExp(LOST));
    assert.deepEqual(problems.filter((p) => !p.includes('Failed to load resource')), []);
    await context.close();
  });

  test('a section opened while the program is away offers to load it again', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('nav').waitFor();
    await page.route('**/js/pages/programs.js*', (route) => route.abort('connectionrefused'));
    await page.getByTestId('nav-programs').click();
    const failed = page.getByTestId('section-error');
    await failed.getByText('Раздел не загрузился').waitFor();
    assert.match(await failed.innerText(), new RegExp(LOST));
    await screenshot(page, 'connection-section-lost');
    await page.unroute('**/js/pages/programs.js*');
    await failed.getByTestId('section-retry').click();
    await page.getByTestId('page-programs').waitFor();
    await page.getByTestId('program-list').waitFor();
    assert.deepEqual(problems.filter((p) => !p.includes('Failed to load resource') && !p.includes('dynamically imported module')), []);
    await context.close();
  });
});
