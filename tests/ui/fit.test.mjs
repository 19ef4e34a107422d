// What a careful user sees at the window's minimum size (1100 × 700), in both themes, with the
// shipped catalog: a disabled red button looks disabled, a long program name stays in its card,
// two-line category names fit their buttons, the section's tabs stay over the cards, and startup
// command lines read as their Run values hold them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

const SMALL = { width: 1100, height: 700 };
const THEMES = ['light', 'dark'];
const LONG_NAME = 'Д'.repeat(50) + 'Q'.repeat(50);

// The colour `value` (a CSS colour or variable) computes to on the page.
function computedColor(page, value) {
  return page.evaluate((v) => {
    const probe = document.createElement('span');
    probe.style.color = v;
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  }, value);
}

describe('texts and controls fit at the minimum size', () => {
  const suite = pageSuite({ shipped: true });

  test('a running uninstall\'s red button looks disabled; a long name stays left of the buttons', async () => {
    for (const theme of THEMES) {
      const { page, context, problems } = await openApp(suite.browser, suite.server, { ...SMALL, theme, storage: { 'quorvant.page': 'programs' } });
      await page.route('**/__test__/invoke/list_programs', async (route) => {
        const reply = await (await route.fetch()).json();
        reply.ok.unshift({ ...reply.ok[0], id: 'HKLM|256|Long', name: LONG_NAME, uninstall: 'long.exe' });
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(reply) });
      });
      await page.route('**/__test__/invoke/uninstall_program', () => {});  // the uninstaller runs on
      await page.getByTestId('refresh-programs').click();
      const long = page.locator('[data-testid="program"][data-id="HKLM|256|Long"]');
      await long.waitFor();
      const overlap = await long.evaluate((row) => {
        const text = document.createRange();
        text.selectNodeContents(row.querySelector('.title'));
        const title = text.getBoundingClientRect();
        const end = row.querySelector('.end').getBoundingClientRect();
        const card = row.getBoundingClientRect();
        return { past: title.right - end.left, outside: title.right - card.right };
      });
      assert.ok(overlap.past <= 0 && overlap.outside <= 0, `${theme}: the name runs under the buttons: ${JSON.stringify(overlap)}`);

      await long.getByTestId('uninstall').click();
      await page.getByTestId('uninstall-confirm').click();
      await long.getByText('Идёт удаление…').waitFor();
      assert.equal(await long.getByTestId('uninstall').isDisabled(), true);
      const disabled = await long.getByTestId('uninstall').evaluate((b) => getComputedStyle(b).color);
      const enabled = await page.getByTestId('program').nth(1).getByTestId('uninstall').evaluate((b) => getComputedStyle(b).color);
      assert.equal(disabled, await computedColor(page, 'var(--text-disabled)'), `${theme}: the disabled "Удалить…" has the disabled colour`);
      assert.notEqual(disabled, enabled, theme);
      await screenshot(page, `fit-programs-${theme}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('category names of two lines fit their buttons and the performance tabs stay over the cards', async () => {
    for (const theme of THEMES) {
      const { page, context, problems } = await openApp(suite.browser, suite.server, { ...SMALL, theme });
      const categories = page.getByTestId('categories');
      await categories.locator('.cat .name', { hasText: 'Фоновая работа и уведомления' }).waitFor();
      const squeezed = await categories.locator('.cat').evaluateAll((cats) => cats.filter((cat) => {
        const name = cat.querySelector('.name').getBoundingClientRect();
        const box = cat.getBoundingClientRect();
        return name.top < box.top || name.bottom > box.bottom;
      }).map((cat) => cat.textContent));
      assert.deepEqual(squeezed, [], `${theme}: every category name inside its button`);

      await page.getByTestId('nav-perf').click();
      await page.getByTestId('perf-tabs').waitFor();
      const past = await page.evaluate(() => {
        const tabs = document.querySelector('[data-testid="perf-tabs"]').getBoundingClientRect();
        const card = document.querySelector('.page .card').getBoundingClientRect();
        return tabs.right - card.right;
      });
      assert.ok(past <= 0, `${theme}: the tabs stick out ${past} px past the cards`);
      await screenshot(page, `fit-perf-${theme}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('a startup command line shows its quoted program path whole', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { ...SMALL, storage: { 'quorvant.page': 'startup' } });
    const northwind = page.locator('[data-testid="startup-program"][data-id="machine|NorthwindTray"]');
    await northwind.waitFor();
    assert.equal(await northwind.locator('.desc.selectable').innerText(), '"C:\\Program Files\\Northwind\\Launcher\\Launcher.exe" --tray');
    const commands = await page.getByTestId('startup-program').locator('.desc.selectable').allInnerTexts();
    for (const command of commands) assert.equal(command.split('"').length % 2, 1, `balanced quotes: ${command}`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
