// Runs that the history lacks, with the data folder full: the tweaks apply, but no journal line or
// run record is written. The summary and its notice say so in the same place as the counts, and
// that the run cannot be undone from the history; the green "all clean" look is not shown.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { JOB_TIMEOUT, openApp, pageSuite, screenshot } from './harness.mjs';

// The full data folder needs user and mount namespaces.
function namespacesPermitted() {
  try {
    execFileSync('unshare', ['-rm', 'true'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const NO_UNDO = 'Этот запуск нельзя отменить из истории.';

describe('runs the history lacks', { skip: !namespacesPermitted() && 'user and mount namespaces are not permitted here' }, () => {
  const suite = pageSuite({ fullData: true });

  test('a level run says beside its counts that its journal lines and record were not written', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server,
      { width: 1100, height: 700, storage: { 'quorvant.page': 'presets' } });
    await page.locator('[data-testid="level"][data-level="2"]').click();
    await page.getByTestId('run-level').click();
    await page.getByTestId('run-without-point').click();
    const run = page.locator('[data-testid="level-run"][data-done="true"]');
    await run.waitFor({ timeout: JOB_TIMEOUT });
    assert.deepEqual(await run.getByTestId('level-run-item').evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.result}`)),
      ['ui_telemetry:ok', 'ui_ext:ok']);
    const loss = run.getByTestId('level-loss');
    const said = await loss.innerText();
    assert.match(said, /Строки журнала не записаны: 2 из 2\./);
    assert.match(said, /Запись запуска не сохранена: No space left on device/);
    assert.ok(said.includes(NO_UNDO), said);
    assert.ok(await loss.evaluate((el) => el.classList.contains('warning')));
    // Right under the counts, in the window as it is: no scrolling to find it.
    const head = await run.locator('.runbar-head').boundingBox();
    const box = await loss.boundingBox();
    assert.ok(box.y >= head.y + head.height - 1 && box.y + box.height <= 700, JSON.stringify({ head, box }));
    const toast = page.getByTestId('toast').filter({ hasText: 'Уровень «Оптимальный»' });
    await toast.waitFor();
    assert.ok((await toast.innerText()).includes(NO_UNDO));
    assert.ok(await toast.evaluate((el) => !el.classList.contains('success')));
    await screenshot(page, 'level-run-not-in-history-1100x700-dark');
    assert.deepEqual((await suite.server.invoke('get_journal', {})).ok, []);
    assert.deepEqual((await suite.server.invoke('get_preset_runs')).ok, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a single run says that its journal line was not written', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { theme: 'light' });
    const card = page.locator('[data-testid="tweak"][data-id="ui_telemetry"]');
    await card.waitFor();
    await card.locator('.tweak-head').click();
    await card.getByTestId('revert').click();
    const result = card.getByTestId('run-result');
    await result.waitFor({ timeout: JOB_TIMEOUT });
    const said = await result.innerText();
    assert.match(said, /^Готово\. Состояние твика: не применён\. Строка журнала не записана: No space left on device/);
    assert.ok(said.endsWith(NO_UNDO), said);
    assert.ok(await result.evaluate((el) => el.classList.contains('warning')));
    const toast = page.getByTestId('toast').filter({ hasText: NO_UNDO });
    await toast.waitFor();
    await screenshot(page, 'tweak-run-not-in-history-light');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
