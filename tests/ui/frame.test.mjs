// The frame: own title bar and caption buttons, the sections, themes, the minimum window size,
// the strict content security policy, settings and the language switch.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

// The tweak engine's sections lead the sidebar and settings close it; sections of other
// subsystems sit between them once those subsystems exist.
const TWEAK_SECTIONS = ['tweaks', 'security', 'presets', 'profiles', 'journal', 'restore'];

async function sections(page) {
  return page.locator('[data-testid^="nav-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice(4)));
}

describe('frame', () => {
  const suite = pageSuite();

  test('the title bar draws the caption buttons and asks the window for its operations', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('minimize').click();
    await page.getByTestId('maximize').click();
    await page.getByTestId('close').click();
    await page.locator('.titlebar-title').dispatchEvent('mousedown', { button: 0, detail: 1 });
    await page.locator('.titlebar-drag').dblclick({ position: { x: 400, y: 20 } });
    const ops = await page.evaluate(() => window.__windowOps.map((op) => op[0]));
    assert.deepEqual(ops.filter((op) => op !== 'setTheme'),
      ['minimize', 'toggleMaximize', 'close', 'startDragging', 'startDragging', 'toggleMaximize']);
    assert.ok(ops.includes('setTheme'), 'the page tells the window its theme');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the sidebar lists the sections that exist and each of them opens', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    const items = await sections(page);
    assert.deepEqual(items.slice(0, TWEAK_SECTIONS.length), TWEAK_SECTIONS);
    assert.equal(items.at(-1), 'settings');
    assert.ok(items.includes('perf'), 'the performance section is listed');
    for (const section of items) {
      await page.getByTestId(`nav-${section}`).click();
      await page.getByTestId(`nav-${section}`).and(page.locator('[aria-current="page"]')).waitFor();
      await page.locator('.page').first().waitFor();
      assert.equal(await page.getByText('Раздел не загрузился').count(), 0, `${section} did not load`);
    }
    // the chosen section survives a reload
    await page.reload();
    await page.getByTestId('nav-settings').and(page.locator('[aria-current="page"]')).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the page runs under a strict content security policy that blocks inline script', async () => {
    const { page, context } = await openApp(suite.browser, suite.server);
    const blocked = await page.evaluate(() => new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__inline = true';
      document.body.appendChild(s);
      setTimeout(() => resolve(window.__inline ? 'ran' : 'silent'), 500);
    }));
    assert.match(blocked, /^script-src/);
    const meta = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.match(meta, /default-src 'self'/);
    await context.close();
  });

  test('themes: dark and light follow the choice and are remembered', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { theme: 'dark' });
    await page.getByTestId('nav-settings').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.getByTestId('theme').locator('[data-value="light"]').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    const base = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(base, 'rgb(243, 243, 243)');
    await page.reload();
    await page.getByTestId('nav').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.getByTestId('theme').locator('[data-value="system"]').click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await context.close();
  });

  test('at the minimum window size nothing spills out sideways', async () => {
    const { page: first, context: firstContext } = await openApp(suite.browser, suite.server);
    const all = await sections(first);
    await firstContext.close();
    for (const section of all) {
      const { page, context } = await openApp(suite.browser, suite.server, { width: 1100, height: 700, storage: { 'quorvant.page': section } });
      await page.locator('.page h1.page-title').first().waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${section} overflows by ${overflow}px`);
      const caption = await page.getByTestId('close').boundingBox();
      assert.ok(caption.x + caption.width <= 1100, 'the close button stays inside the window');
      await context.close();
    }
  });

  test('settings: keep-in-tray is read and written through the back end', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'settings' } });
    const toggle = page.getByTestId('tray-toggle').locator('input');
    await toggle.waitFor({ state: 'attached' });
    assert.equal(await toggle.isChecked(), false);
    await page.getByTestId('tray-toggle').click();
    await page.waitForFunction(async () => (await window.quorvant.invoke('tray_get', {})) === true);
    await page.reload();
    await page.getByTestId('tray-toggle').locator('input:checked').waitFor({ state: 'attached' });
    await page.getByTestId('tray-toggle').click();
    await page.waitForFunction(async () => (await window.quorvant.invoke('tray_get', {})) === false);
    await screenshot(page, 'settings-dark');
    await context.close();
  });

  test('language: a translation renames the page and the tweaks, a missing one falls back to Russian', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'settings' } });
    // only the languages the catalog has a translation file for are offered
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="language"] option').length === 2);
    assert.deepEqual(await page.getByTestId('language').locator('option').evaluateAll((els) => els.map((e) => e.value)), ['ru', 'en']);
    await page.getByTestId('language').selectOption('en');
    await page.getByTestId('nav-tweaks').getByText('Tweaks').waitFor();
    await page.getByTestId('nav-tweaks').click();
    await page.locator('[data-id="ui_ext"]').getByText('Show file extensions').waitFor();
    // no translation for this one: its Russian title stays
    await page.locator('[data-id="ui_align"]').getByText('Значки панели задач слева').waitFor();
    assert.deepEqual(problems, []);
    await context.close();

    // a language chosen earlier whose file is gone falls back to Russian and says so
    const again = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'settings', 'quorvant.lang': 'de' } });
    await again.page.getByTestId('language-missing').waitFor();
    await again.page.getByTestId('nav-tweaks').getByText('Твики').waitFor();
    assert.equal(await again.page.getByTestId('language').inputValue(), 'ru');
    assert.deepEqual(again.problems, []);
    await again.context.close();
  });
});
