// The "Образ Windows" section on a fresh machine: an ISO downloaded from the machine's download
// service with live progress, handed to the USB writer and written to the stick after the
// confirmation; a stick that changed after the list is refused; an image built from the download
// with an account, listed and handed to the writer.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JOB_TIMEOUT, hostPath, openApp, pageSuite, screenshot, toolCalls } from './harness.mjs';

const ENGINE = join(dirname(fileURLToPath(import.meta.url)), '../../payloads/tweaks/tweaks/_engine');

function finished(page, card, state = 'done') {
  return page.getByTestId(card).locator(`[data-testid="job-view"][data-state="${state}"]`).waitFor({ timeout: JOB_TIMEOUT });
}

// Changes the stand-in machine's disk `number`.
function changeDisk(server, number, change) {
  const file = join(server.root, 'machine', 'disks.json');
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  change(doc.disks.find((d) => d.number === number));
  writeFileSync(file, JSON.stringify(doc));
}

describe('image section', () => {
  const suite = pageSuite({ prepare: (data) => cpSync(ENGINE, join(data, 'tweaks/_engine'), { recursive: true }) });

  test('downloads Windows 11 into Downloads with progress and writes it to the stick after asking', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { width: 1100, height: 700 });
    await page.getByTestId('nav-image').click();
    const iso = page.getByTestId('iso-card');
    await iso.getByTestId('iso-lang').waitFor();
    assert.equal(await iso.getByTestId('iso-lang').inputValue(), 'Russian');
    assert.match(await iso.getByTestId('iso-out').innerText(), /Загрузки/);
    await iso.getByTestId('iso-download').click();
    await iso.getByTestId('job-progress').waitFor({ timeout: JOB_TIMEOUT });
    assert.match(await iso.getByTestId('job-progress').innerText(), /\d+% · [\d,]+ [КМ]Б из 1,0 МБ/);
    await iso.getByTestId('job-cancel').waitFor();
    await screenshot(page, 'image-iso-download');
    await finished(page, 'iso-card');
    const path = 'C:\\Users\\user\\Downloads\\Win11_Russian_x64.iso';
    assert.match(await iso.getByTestId('job-result').innerText(), /Win11_Russian_x64\.iso/);
    assert.ok(existsSync(hostPath(suite.server, path)));

    await iso.getByTestId('iso-reveal').click();
    await iso.getByTestId('iso-to-usb').click();
    const usb = page.getByTestId('usb-card');
    assert.equal(await usb.getByTestId('usb-iso').innerText(), path);
    assert.match(await usb.getByTestId('usb-disk').innerText(), /USB Flash Disk · 16,0 ГБ \(диск 1\)/);
    assert.equal(await usb.getByTestId('usb-disk').locator('option').count(), 1, 'only the eligible stick');

    await usb.getByTestId('usb-write').click();
    const dialog = page.getByTestId('usb-confirm-dialog');
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /«USB Flash Disk» \(16,0 ГБ, диск 1\), будет удалено/);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'usb-confirm-cancel');
    await screenshot(page, 'image-usb-confirm');
    await page.keyboard.press('Enter');  // the harmless choice is the default
    await dialog.waitFor({ state: 'detached' });
    assert.ok(!toolCalls(suite.server).some((c) => c.tool === 'Mount-DiskImage'));

    await usb.getByTestId('usb-write').click();
    await dialog.getByTestId('usb-confirm').click();
    await usb.getByTestId('usb-note').waitFor();
    assert.equal(await usb.getByTestId('job-cancel').count(), 0, 'a write cannot be stopped');
    await finished(page, 'usb-card');
    assert.equal(await usb.getByTestId('job-result').innerText().then((t) => t.includes('E:')), true);
    await screenshot(page, 'image-usb-done');
    assert.ok(existsSync(join(suite.server.root, 'machine', 'drives', 'E', 'setup.exe')));
    assert.ok(existsSync(join(suite.server.root, 'machine', 'drives', 'E', 'sources', 'install.swm')));
    // Nothing spills over the window's minimum width.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a stick that changed after the list is refused and the list is refreshed', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('nav-image').click();
    const usb = page.getByTestId('usb-card');
    await usb.getByTestId('usb-disk').waitFor();
    writeFileSync(join(suite.server.root, 'stick.iso'), readFileSync(hostPath(suite.server, 'C:\\Users\\user\\Downloads\\Win11_Russian_x64.iso')));
    const dialogs = join(suite.server.root, 'machine', 'dialogs.json');
    writeFileSync(dialogs, JSON.stringify({ answers: [{ button: 'OK', path: join(suite.server.root, 'stick.iso') }], shown: [] }));
    await usb.getByTestId('usb-pick-iso').click();
    await usb.getByTestId('usb-iso').getByText('stick.iso').waitFor();
    changeDisk(suite.server, 1, (d) => { d.friendlyName = 'Другая флешка'; });
    await usb.getByTestId('usb-write').click();
    await page.getByTestId('usb-confirm').click();
    await usb.getByTestId('usb-refused').waitFor();
    assert.match(await usb.getByTestId('usb-refused').innerText(), /«USB Flash Disk» больше не на месте/);
    assert.match(await usb.getByTestId('usb-disk').innerText(), /Другая флешка/);
    assert.equal(await usb.getByTestId('job-view').count(), 0, 'nothing was started');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('builds an image from the downloaded medium with an account and hands it to the USB writer', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    writeFileSync(join(suite.server.root, 'machine', 'image-builder.json'), JSON.stringify({ paceMs: 400 }));
    // The work folder's drive has room whatever the host has.
    const settings = join(suite.server.root, 'machine', 'machine.json');
    const machine = JSON.parse(readFileSync(settings, 'utf8'));
    machine.drives.C.freeBytes = 25e9;
    writeFileSync(settings, JSON.stringify(machine));
    const source = 'C:\\Users\\user\\Downloads\\Win11_Russian_x64.iso';
    writeFileSync(join(suite.server.root, 'machine', 'dialogs.json'), JSON.stringify({ answers: [{ button: 'OK', path: source }], shown: [] }));
    await page.getByTestId('nav-image').click();
    const builder = page.getByTestId('image-builder');
    await builder.getByTestId('image-pick-source').click();
    await builder.getByTestId('image-editions').waitFor();
    const editions = builder.getByTestId('image-edition');
    assert.equal(await editions.count(), 3);
    await editions.nth(1).check();
    await builder.getByTestId('image-level').selectOption('optimal');
    await builder.getByTestId('image-user').fill('Иван');
    await builder.getByTestId('image-password').fill('секрет-1');
    assert.match(await builder.getByTestId('image-out').innerText(), /Images[\\/]Quorvant-ru-ru-\d+\.iso$/);
    await screenshot(page, 'image-builder-form');
    await builder.getByTestId('image-build').click();
    await builder.getByTestId('job-step').getByText(/Шаг [1-7] из 8/).waitFor({ timeout: JOB_TIMEOUT });
    await builder.getByTestId('job-cancel').waitFor();
    await screenshot(page, 'image-builder-steps');
    await finished(page, 'image-builder');
    assert.match(await builder.getByTestId('job-lines').innerText(), /Выпуск: Windows 11 Home[\s\S]*Выпуск: Windows 11 Pro/);
    const built = builder.getByTestId('image-built-item');
    await built.first().waitFor();
    assert.match(await built.first().innerText(), /Quorvant-ru-ru-\d+\.iso/);
    await built.first().getByTestId('image-built-to-usb').click();
    assert.match(await page.getByTestId('usb-iso').innerText(), /Quorvant-ru-ru-\d+\.iso$/);
    const calls = readFileSync(join(suite.server.root, 'machine', 'engine-calls.log'), 'utf8');
    assert.ok(!calls.includes('секрет-1'), 'the password is in no log');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
