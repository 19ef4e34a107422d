// Risky and destructive actions ask first: a tweak whose risk is not "safe" opens a question that
// names it, its risk and what it changes, with "Отмена" focused; a dialog that deletes or turns
// something off cancels on Enter. A tweak that needs a restart says so after a clean run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callLog, openApp, pageSuite, screenshot, waitForCall } from './harness.mjs';

// A safe tweak marked as needing a restart, beside the fixture's own.
function withRebootTweak(data) {
  const file = join(data, 'tweaks', 'catalog.json');
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  const base = doc.tweaks.find((tw) => tw.id === 'ui_telemetry');
  doc.tweaks.push({
    ...base, id: 'ui_restart', title: 'Ускорить завершение работы', desc: 'Windows быстрее закрывает зависшие службы.',
    group: null, popular: false, reboot: true, apply: 'ui\\restart_apply.bat', revert: null,
    checks: [{ op: 'set', h: 'HKCU', k: 'Software\\QuorvantPageTest\\Restart', v: 'Fast', t: 'dword', d: 1 }],
  });
  writeFileSync(file, JSON.stringify(doc));
  writeFileSync(join(data, 'tweaks', 'ui', 'restart_apply.bat'),
    '@echo off\r\nreg add "HKCU\\Software\\QuorvantPageTest\\Restart" /v Fast /t REG_DWORD /d 1 /f\r\n');
}

const focused = (page) => page.evaluate(() => document.activeElement?.dataset.testid ?? null);

describe('risky tweaks ask first', () => {
  const suite = pageSuite({ prepare: withRebootTweak });
  const tweak = (page, id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
  const waitStatus = (page, id, status) =>
    page.locator(`[data-testid="tweak"][data-id="${id}"][data-status="${status}"]`).waitFor();

  test('a caution tweak names itself, its risk and its change, and runs only after "Применить"', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, context } = await openApp(suite.browser, suite.server, { theme, width: 1100, height: 700 });
      await tweak(page, 'ui_align').waitFor();
      await page.getByTestId('apply-ui_align').click();
      const dialog = page.getByTestId('risk-dialog');
      await dialog.waitFor();
      assert.match(await dialog.innerText(), /Значки панели задач слева[\s\S]*С осторожностью[\s\S]*Выравнивание значков панели задач/);
      assert.equal(await focused(page), 'risk-cancel');
      await screenshot(page, `tweak-confirm-1100x700-${theme}`);
      // Enter takes the focused "Отмена": nothing runs
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await context.close();
    }
    assert.doesNotMatch(callLog(suite.server), /align_apply/);
    assert.equal((await suite.server.invoke('check_status', { ids: ['ui_align'] })).ok.ui_align, 'off');

    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('apply-ui_align').click();
    await page.getByTestId('risk-confirm').click();
    assert.match(await waitForCall(suite.server, 'align_apply'), /align_apply/);
    await page.getByTestId('toast').filter({ hasText: 'Значки панели задач слева' }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the dialog takes the keys from the moment it appears, before the next paint', async () => {
    const runs = () => callLog(suite.server).match(/align_apply/g)?.length ?? 0;
    const before = runs();
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await tweak(page, 'ui_align').waitFor();
    // Escape pressed in the same task that put the dialog in the document: a page that listened
    // only after painting would let the key go by and leave the dialog open.
    const closed = await page.evaluate(() => new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector('[data-testid="risk-dialog"]')) return;
        seen.disconnect();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        requestAnimationFrame(() => setTimeout(() => resolve(!document.querySelector('[data-testid="risk-dialog"]')), 50));
      });
      seen.observe(document.body, { childList: true, subtree: true });
      document.querySelector('[data-testid="apply-ui_align"]').click();
    }));
    assert.ok(closed, 'Escape right after the dialog appeared closed it');
    assert.equal(runs(), before, 'nothing ran');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a safe tweak runs at once and tells where the user looks, with the restart it needs', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    const card = tweak(page, 'ui_restart');
    await card.waitFor();
    await card.locator('.tweak-head').click();
    await card.getByTestId('apply').click();
    assert.equal(await page.getByTestId('risk-dialog').count(), 0);
    await waitStatus(page, 'ui_restart', 'on');
    const reboot = card.getByTestId('run-reboot');
    await reboot.waitFor();
    assert.match(await reboot.innerText(), /после перезагрузки/);
    // the opened card's result is in view, and a notice says the same
    assert.ok(await card.getByTestId('run-result').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    }), 'the result is inside the window');
    await page.getByTestId('toast').filter({ hasText: 'Ускорить завершение работы' }).filter({ hasText: 'после перезагрузки' }).waitFor();
    // the runs panel stayed closed: it opens when asked for
    assert.equal(await page.getByTestId('activity').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('destructive dialogs default to the harmless button', () => {
  const suite = pageSuite();

  // Each dialog: how it is opened, its destructive button, and what must not happen on Enter.
  const CASES = [
    { page: 'restore', open: 'delete-points', dialog: 'delete-dialog', confirm: 'confirm-delete', cancel: 'cancel-delete', call: /vssadmin/i },
    { page: 'restore', open: 'restore-toggle', dialog: 'protection-off-dialog', confirm: 'confirm-protection-off', cancel: 'cancel-protection-off', call: /Disable-ComputerRestore/ },
    { page: 'settings', open: 'remove-program', dialog: 'remove-dialog', confirm: 'remove-confirm', cancel: 'remove-cancel', call: /cmd\.exe/i },
  ];

  test('Enter cancels; the destructive button is styled as such, not as the accent', async () => {
    assert.equal((await suite.server.invoke('restore_info')).ok.enabled, true, 'the default machine protects its system drive');
    for (const c of CASES) {
      const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': c.page } });
      const opener = page.getByTestId(c.open);
      await opener.waitFor();
      await page.waitForFunction((id) => !document.querySelector(`[data-testid="${id}"] input:disabled, [data-testid="${id}"]:disabled`), c.open);
      await opener.click();
      const dialog = page.getByTestId(c.dialog);
      await dialog.waitFor();
      assert.equal(await focused(page), c.cancel, `${c.dialog}: the harmless button has the focus`);
      const confirm = dialog.getByTestId(c.confirm);
      assert.match(await confirm.getAttribute('class'), /\bdanger\b/, `${c.dialog}: destructive style`);
      assert.doesNotMatch(await confirm.getAttribute('class'), /\baccent\b/, `${c.dialog}: not the accent`);
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      // Enter with the focus on the dialog itself (clicked beside the buttons) cancels too
      await opener.click();
      await dialog.locator('h2').click();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.doesNotMatch(callLog(suite.server), c.call, `${c.dialog}: nothing was deleted or turned off`);
      assert.deepEqual(problems, []);
      await context.close();
    }
    assert.equal((await suite.server.invoke('restore_info')).ok.enabled, true);
  });

  test('turning system protection off happens only after the question, and forgets the listed points', async () => {
    let remembered = {};  // the page keeps its own points in the web view's storage
    for (const theme of ['light', 'dark']) {
      const { page, context } = await openApp(suite.browser, suite.server,
        { theme, width: 1100, height: 700, storage: { 'quorvant.page': 'restore', ...remembered } });
      await page.getByTestId('restore-points').or(page.getByTestId('restore-points-empty')).waitFor();
      if (theme === 'light') {
        await page.getByTestId('create-point').click();
        await page.getByTestId('restore-message').and(page.locator('.success')).waitFor();
      }
      // the point made here is listed with its name and time
      const point = page.getByTestId('restore-point').first();
      await point.waitFor();
      assert.match(await point.innerText(), /Кворвант[\s\S]*\d\d\.\d\d\.\d{4} \d\d:\d\d/);
      await screenshot(page, `restore-1100x700-${theme}`);
      remembered = { 'quorvant.restorePoints': await page.evaluate(() => localStorage.getItem('quorvant.restorePoints')) };
      if (theme === 'dark') {
        await page.getByTestId('restore-toggle').click();
        await page.getByTestId('confirm-protection-off').click();
        await page.getByText('Защита системы выключена').waitFor();
        assert.equal((await suite.server.invoke('restore_info')).ok.enabled, false);
        await page.getByTestId('restore-point').waitFor({ state: 'detached' });
      }
      await context.close();
    }
  });
});
