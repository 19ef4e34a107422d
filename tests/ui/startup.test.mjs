// The Startup section against the real back end on the default stand-in machine: a startup
// program switched off and on through its approval value, a service switched to manual start,
// still listed as changed after the page is opened again, and restored.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot, toolCalls } from './harness.mjs';

describe('startup', () => {
  const suite = pageSuite();

  test('a startup program is switched off and on, and the list shows its state', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'startup' } });
    const row = page.locator('[data-testid="startup-program"][data-id="user|OneDrive"]');
    await row.waitFor();
    assert.match(await row.textContent(), /Реестр, текущий пользователь/);
    const toggle = row.getByTestId('startup-toggle').locator('input');
    assert.equal(await toggle.isChecked(), true);
    await row.getByTestId('startup-toggle').click();
    // The switch moves at once; the back end's answer comes with the list read again.
    const enabled = async () => (await suite.server.invoke('startup_programs')).ok.find((i) => i.id === 'user|OneDrive').enabled;
    for (let i = 0; i < 100 && (await enabled()); i += 1) await page.waitForTimeout(100);
    assert.equal(await enabled(), false);
    await screenshot(page, 'startup-programs');
    await row.getByTestId('startup-toggle').click();
    await page.waitForFunction(() => document.querySelector('[data-id="user|OneDrive"] input').checked);
    // A disabled item of the default machine and a Startup-folder entry are listed too.
    const vektor = page.locator('[data-testid="startup-program"][data-id="machine32|VektorBlob"]');
    assert.equal(await vektor.getByTestId('startup-toggle').locator('input').isChecked(), false);
    await page.locator('[data-testid="startup-program"][data-id="folder-user|Tailspin Chat.lnk"]').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a service switched to manual stays marked as changed and is restored', async () => {
    let { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'startup' } });
    const services = page.getByTestId('startup-services');
    await services.getByTestId('startup-service').first().waitFor();
    // Windows services are hidden at first; the protected ones cannot be switched.
    assert.equal(await services.locator('[data-name="RpcSs"]').count(), 0);
    await services.getByTestId('hide-windows-services').click();
    const rpc = services.locator('[data-name="RpcSs"]');
    await rpc.waitFor();
    assert.equal(await rpc.getByTestId('service-toggle').locator('input').isDisabled(), true);
    assert.match(await rpc.textContent(), /Защищена/);
    const northwind = services.locator('[data-name="NorthwindUpdater"]');
    await northwind.getByTestId('service-toggle').click();
    await page.waitForFunction(() => document.querySelector('[data-name="NorthwindUpdater"]')?.textContent.includes('Изменена'));
    assert.ok(toolCalls(suite.server).some((c) => c.tool === 'sc.exe' && c.commandLine.endsWith('config NorthwindUpdater start= demand')));
    await screenshot(page, 'startup-services-changed');
    assert.deepEqual(problems, []);
    await context.close();

    ({ page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'startup' } }));
    const again = page.getByTestId('startup-services').locator('[data-name="NorthwindUpdater"]');
    await again.waitFor();
    assert.match(await again.textContent(), /Изменена/);
    assert.match(await again.textContent(), /Вручную/);
    await again.getByTestId('service-toggle').click();
    await page.waitForFunction(() => !document.querySelector('[data-name="NorthwindUpdater"]')?.textContent.includes('Изменена'));
    assert.ok(toolCalls(suite.server).some((c) => c.tool === 'sc.exe' && c.commandLine.endsWith('config NorthwindUpdater start= delayed-auto')));
    assert.deepEqual(problems, []);
    await context.close();
  });
});
