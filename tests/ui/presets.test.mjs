// Presets, profiles and System Restore against the real back end: a level's preview, a level run
// with the restore-point prompt, the record of level runs, profile export and import.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JOB_TIMEOUT, hostPath, openApp, pageSuite, screenshot, waitForToolCall } from './harness.mjs';

describe('presets, profiles and restore', () => {
  const suite = pageSuite();
  const planActions = (scope) =>
    scope.locator('[data-testid="plan-item"]').evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.action}`));

  test('a level previews what it changes, counting the lower levels in', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'presets' } });
    await page.getByTestId('level').first().waitFor();
    assert.deepEqual(await page.getByTestId('level').evaluateAll((els) => els.map((e) => e.dataset.level)), ['1', '2', '3']);
    // the recommended level is chosen first
    await page.locator('[data-testid="level"][aria-checked="true"][data-level="1"]').waitFor();
    assert.deepEqual(await planActions(page.getByTestId('level-plan')), ['ui_telemetry:apply']);
    await page.locator('[data-testid="level"][data-level="3"]').click();
    assert.deepEqual(await planActions(page.getByTestId('level-plan')),
      ['ui_telemetry:apply', 'ui_ext:apply', 'ui_hiber:input', 'ui_gone:missing']);
    await screenshot(page, 'presets-dark');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a point Windows refuses as too recent is a warning in the prompt before a level run', async () => {
    await suite.server.invoke('create_restore_point');  // the day's point exists
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'presets' } });
    await page.locator('[data-testid="level"][data-level="2"]').click();
    await page.getByTestId('run-level').click();
    const prompt = page.getByTestId('restore-prompt');
    await prompt.getByTestId('create-and-run').click();
    const warning = prompt.locator('[data-testid="restore-point-error"].infobar.warning');
    await warning.waitFor();
    assert.match(await warning.innerText(), /Новая точка восстановления не создана/);
    await screenshot(page, 'restore-point-too-recent-dark');
    // the user may still start without a point; here the run is left for the next test
    await prompt.getByRole('button', { name: 'Отмена' }).click();
    await prompt.waitFor({ state: 'detached' });
    assert.equal((await suite.server.invoke('delete_restore_points')).ok, null);
    await context.close();
  });

  test('running a level offers a restore point first, then applies the level tweak by tweak', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'presets' } });
    await page.locator('[data-testid="level"][data-level="2"]').click();
    await page.getByTestId('run-level').click();
    const prompt = page.getByTestId('restore-prompt');
    await prompt.waitFor();
    await screenshot(page, 'restore-prompt-dark');
    await prompt.getByTestId('run-without-point').click();
    const run = page.locator('[data-testid="level-run"][data-done="true"]');
    await run.waitFor({ timeout: JOB_TIMEOUT });
    const results = await run.getByTestId('level-run-item').evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.result}`));
    assert.deepEqual(results, ['ui_telemetry:ok', 'ui_ext:ok']);
    const statuses = (await suite.server.invoke('check_status', { ids: ['ui_telemetry', 'ui_ext'] })).ok;
    assert.deepEqual(statuses, { ui_telemetry: 'on', ui_ext: 'on' });
    // the run is recorded in the preset-run document, and listed
    const doc = (await suite.server.invoke('get_preset_runs')).ok;
    assert.equal(doc[0].kind, 'level');
    assert.equal(doc[0].level, 2);
    assert.equal(doc[0].ok, 2);
    await page.getByTestId('preset-history').locator('.jrow').first().waitFor();
    // everything of level 2 is applied now
    assert.deepEqual(await planActions(page.getByTestId('level-plan')), ['ui_telemetry:applied', 'ui_ext:applied']);
    await screenshot(page, 'presets-run-dark');
    await context.close();
  });

  test('profile export writes the applied tweaks with their options; import previews and applies one', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { theme: 'light', storage: { 'quorvant.page': 'profiles' } });
    const exporter = page.getByTestId('profile-export');
    await exporter.getByText('Показывать расширения файлов').waitFor();
    await page.getByTestId('save-profile').click();
    const saved = await page.getByTestId('profile-path').innerText();
    assert.match(saved, /Quorvant-\d{4}-\d\d-\d\d_\d\d-\d\d/);
    const written = JSON.parse(readFileSync(hostPath(suite.server, saved.trim()), 'utf8'));
    assert.deepEqual(written.tweaks.map((x) => x.id).sort(), ['ui_ext', 'ui_telemetry']);

    const profile = {
      app: 'quorvant',
      tweaks: [{ id: 'ui_align', opts: { align: 'left' } }, { id: 'ui_ext' }, { id: 'ui_hiber' }, { id: 'ui_nowhere' }],
    };
    await page.getByTestId('profile-file').setInputFiles({
      name: 'my-profile.json',
      mimeType: 'application/json',
      buffer: Buffer.from('\uFEFF' + JSON.stringify(profile)),
    });
    assert.deepEqual(await planActions(page.getByTestId('profile-plan')),
      ['ui_align:apply', 'ui_ext:applied', 'ui_hiber:input', 'ui_nowhere:missing']);
    await screenshot(page, 'profiles-light');
    await page.getByTestId('apply-profile').click();
    await page.getByTestId('run-without-point').click();
    await page.locator('[data-testid="profile-run"][data-done="true"]').waitFor({ timeout: JOB_TIMEOUT });
    assert.equal((await suite.server.invoke('check_status', { ids: ['ui_align'] })).ok.ui_align, 'on');

    await page.getByTestId('profile-file').setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"x": 1}') });
    await page.getByText('в профиле нет списка tweaks').waitFor();
    await context.close();
  });

  test('System Restore: state, switching off and on, creating and deleting points', async () => {
    const { page, context } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'restore' } });
    const state = page.getByTestId('restore-state');
    await state.getByText('Точек восстановления:', { exact: false }).waitFor();
    const before = await suite.server.invoke('restore_info');
    if (before.ok.enabled) {
      await page.getByTestId('create-point').click();
      await page.getByTestId('restore-message').and(page.locator('.success')).waitFor();
      const afterCreate = await suite.server.invoke('restore_info');
      assert.equal(afterCreate.ok.count, before.ok.count + 1);
    }
    await screenshot(page, 'restore-dark');
    await page.getByTestId('restore-toggle').click();
    // turning protection off deletes the points, so it is confirmed first
    if (before.ok.enabled) await page.getByTestId('confirm-protection-off').click();
    await page.getByTestId('restore-message').waitFor();
    assert.equal((await suite.server.invoke('restore_info')).ok.enabled, !before.ok.enabled);
    await page.getByTestId('open-wizard').click();
    await waitForToolCall(suite.server, (c) => /rstrui/i.test(c.tool));
    await page.getByTestId('delete-points').click();
    await page.getByTestId('confirm-delete').click();
    await page.getByText('Все точки восстановления удалены').waitFor();
    assert.equal((await suite.server.invoke('restore_info')).ok.count, 0);
    await context.close();
  });
});
