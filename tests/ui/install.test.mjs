// Installing from the portable edition and removing the program, from the settings page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, callLog, openApp, screenshot, serving, withServer, waitForCall } from './harness.mjs';

describe('installation and removal', () => {
  const suite = browserSuite();

  test('the portable edition starts the setup program it carries', withServer({}, async (server) => {
    const { page, context, problems } = await openApp(suite.browser, server, { storage: { 'quorvant.page': 'settings' } });
    await page.getByTestId('install-run').click();
    assert.match(await waitForCall(server, 'Setup.exe'), /Quorvant-0\.6\.54-Setup\.exe/);
    await page.getByText('Установщик запущен').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('removal asks first, then hands the removal to cmd and leaves', async () => {
    // The removal deletes the running program's file: the harness runs a link to it.
    await serving({}, async (server) => {
      const { page, context } = await openApp(suite.browser, server, { storage: { 'quorvant.page': 'settings' } });
      await page.getByTestId('remove-program').click();
      await page.getByTestId('remove-dialog').waitFor();
      await screenshot(page, 'settings-remove-dialog');
      await page.getByTestId('remove-cancel').click();
      await page.getByTestId('remove-dialog').waitFor({ state: 'detached' });
      assert.doesNotMatch(callLog(server), /cmd\.exe/);

      await page.getByTestId('remove-program').click();
      await page.getByTestId('remove-confirm').click();
      await page.getByTestId('remove-dialog').waitFor({ state: 'detached' });
      const log = await waitForCall(server, 'cmd.exe');
      assert.match(log, /rmdir \/s \/q .*Quorvant.*del \/f \/q .*page_server/);
      await context.close();
    });
  });
});
