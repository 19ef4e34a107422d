// Installed programs against the real back end on the default stand-in machine: the list, search,
// and an uninstall through the confirmation, after which the program is gone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { hostPath, openApp, pageSuite, screenshot, toolCalls } from './harness.mjs';

describe('installed programs', () => {
  const suite = pageSuite();
  const names = (page) => page.getByTestId('program').locator('.title').evaluateAll((els) => els.map((e) => e.firstChild.textContent));
  // Finds the program, uninstalls it through the confirmation and scans its leftovers: the list.
  const uninstallAndScan = async (page, search, id) => {
    await page.getByTestId('programs-search').fill(search);
    const row = page.locator(`[data-testid="program"][data-id="${id}"]`);
    await row.getByTestId('uninstall').click();
    await page.getByTestId('uninstall-confirm').click();
    await page.getByTestId('uninstall-result').waitFor();
    await page.getByTestId('scan-leftovers').click();
    const list = page.locator('.leftovers[data-testid="leftovers"]');
    await list.waitFor();
    return list;
  };

  test('the list shows the programs in the back end order, Store apps marked, and search narrows it', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    await page.getByTestId('program-list').waitFor();
    const expected = (await suite.server.invoke('list_programs')).ok.map((p) => p.name);
    assert.deepEqual(await names(page), expected);
    const nova = page.locator('[data-testid="program"][data-id="HKLM|256|NovaText_is1"]');
    assert.match(await nova.textContent(), /Nova Software · 3\.2\.1 · 49,4 МБ · 12\.03\.2026/);
    const store = page.locator('[data-testid="program"][data-id^="appx|0|Contoso.PhotoEditorPro"]');
    assert.match(await store.textContent(), /Приложение Store/);
    await screenshot(page, 'programs-dark');

    await page.getByTestId('programs-search').fill('вект');
    assert.deepEqual(await names(page), ['Архиватор Вектор']);
    await page.getByTestId('programs-search').fill('nothing like it');
    await page.getByText('Ничего не найдено').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('each program shows its icon once the icons have come, Store apps the placeholder', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    const nova = page.locator('[data-testid="program"][data-id="HKLM|256|NovaText_is1"]');
    await nova.getByTestId('program-icon').waitFor();
    assert.match(await nova.getByTestId('program-icon').getAttribute('src'), /^data:image\/png;base64,iVBOR/);
    assert.ok(await nova.getByTestId('program-icon').evaluate((img) => img.complete && img.naturalWidth > 0));
    const store = page.locator('[data-testid="program"][data-id^="appx|0|Contoso.PhotoEditorPro"]');
    assert.equal(await store.getByTestId('program-icon').count(), 0);
    assert.equal(await store.locator('.program-icon.placeholder').count(), 1);
    assert.ok(toolCalls(suite.server).some((c) => c.tool === 'powershell.exe' && c.commandLine.includes('-File')));
    await screenshot(page, 'programs-icons');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('uninstalling asks first, runs the uninstaller and shows the program gone', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    await page.getByTestId('programs-search').fill('NovaText');
    const row = page.locator('[data-testid="program"][data-id="HKLM|256|NovaText_is1"]');
    await row.getByTestId('uninstall').click();
    const dialog = page.getByTestId('uninstall-dialog');
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Удалить «NovaText Editor 3\.2»\?/);
    // the harmless button is the one Enter would press
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'uninstall-cancel');
    await screenshot(page, 'programs-uninstall-dialog');
    await page.getByTestId('uninstall-cancel').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(toolCalls(suite.server).filter((c) => c.tool === 'cmd.exe').length, 0);

    await row.getByTestId('uninstall').click();
    await page.getByTestId('uninstall-confirm').click();
    const result = page.getByTestId('uninstall-result');
    await result.waitFor();
    assert.match(await result.textContent(), /«NovaText Editor 3\.2» удалена/);
    await row.waitFor({ state: 'detached' });
    assert.ok(toolCalls(suite.server).some((c) => c.tool === 'cmd.exe' && c.commandLine.includes('unins000.exe')));
    assert.equal(existsSync(hostPath(suite.server, 'C:\\Program Files\\NovaText')), false);
    await page.getByTestId('programs-search').fill('');
    assert.ok(!(await names(page)).includes('NovaText Editor 3.2'));
    await screenshot(page, 'programs-uninstalled');
    assert.deepEqual(problems, []);
    await context.close();
  });
  test('after an uninstall the leftovers are listed by kind, services unchecked', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    const list = await uninstallAndScan(page, 'Tailspin', 'HKCU|0|TailspinChat');
    const items = await list.getByTestId('leftover').evaluateAll((els) =>
      els.map((e) => `${e.dataset.kind}:${e.querySelector('input').checked}:${e.querySelector('.what').textContent}`));
    assert.ok(items.includes('folder:true:данные в AppData\\Roaming'), JSON.stringify(items));
    assert.ok(items.includes('regvalue:true:автозапуск: Tailspin Chat'), JSON.stringify(items));
    assert.ok(items.includes('service:false:служба TailspinUpdate (остановлю и удалю)'), JSON.stringify(items));
    await screenshot(page, 'programs-leftovers');

    // Cleaning asks first, sends the checked items, shows the result with the backup and scans again.
    await page.getByTestId('clean-leftovers').click();
    await page.getByTestId('clean-dialog').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'clean-cancel');
    await page.getByTestId('clean-confirm').click();
    const result = page.getByTestId('clean-result');
    await result.waitFor();
    const checkedCount = items.filter((i) => i.split(':')[1] === 'true').length;
    assert.match(await result.textContent(), new RegExp(`Удалено остатков: ${checkedCount}`));
    assert.ok((await result.getByTestId('clean-backup').getAttribute('title')).includes('_uninstall_Tailspin_Chat'));
    await page.locator('.leftovers[data-testid="leftovers"]').waitFor();
    const left = await page.locator('.leftovers').getByTestId('leftover').evaluateAll((els) => els.map((e) => e.dataset.kind));
    assert.deepEqual([...new Set(left)], ['service']);
    assert.equal(existsSync(hostPath(suite.server, 'C:\\Users\\user\\AppData\\Roaming\\Tailspin Chat')), false);
    await screenshot(page, 'programs-leftovers-cleaned');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('programs whose entries name shared places find only their own leftovers, nothing shared', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    const cases = [
      { name: 'Quill Notes 2', id: 'HKLM|256|QuillNotes', own: 'C:\\Users\\user\\AppData\\Roaming\\quill notes', shared: 'C:\\Program Files' },
      { name: 'DocuScan Lite', id: 'HKCU|0|DocuScan', own: 'C:\\Users\\user\\AppData\\Roaming\\docuscan lite', shared: 'C:\\Users\\user\\Documents' },
    ];
    for (const c of cases) {
      const list = await uninstallAndScan(page, c.name, c.id);
      const paths = await list.getByTestId('leftover').evaluateAll((els) => els.map((e) => e.querySelector('.path').textContent));
      // Neither the shared folder, nor anything of Windows, the user or the other programs in it.
      assert.deepEqual(paths, [c.own], `${c.name}: ${JSON.stringify(paths)}`);
      assert.ok(existsSync(hostPath(suite.server, c.shared)));
      await screenshot(page, `programs-leftovers-shared-${c.id.split('|')[2]}`);
      await page.reload();
    }
    assert.ok(existsSync(hostPath(suite.server, 'C:\\Program Files\\Northwind\\Launcher\\Launcher.exe')));
    assert.deepEqual(problems, []);
    await context.close();
  });
});
