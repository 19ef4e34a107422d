// The disks section against the real back end on a fixture machine: one card per disk with the
// verdict and its reasons, the figures, the ATA table on demand, a refresh, and the error text.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_TIMEOUT, openApp, pageSuite, screenshot } from './harness.mjs';

// A 512-byte NVMe SMART / Health Information page.
function nvmePage({ warning = 0, kelvin = 0, spare = 0, threshold = 0, used = 0, read = 0, written = 0, cycles = 0, hours = 0, unsafe = 0, media = 0 }) {
  const b = Buffer.alloc(512);
  b[0] = warning;
  b.writeUInt16LE(kelvin, 1);
  b[3] = spare;
  b[4] = threshold;
  b[5] = used;
  b.writeBigUInt64LE(BigInt(read), 32);
  b.writeBigUInt64LE(BigInt(written), 48);
  b.writeBigUInt64LE(BigInt(cycles), 112);
  b.writeBigUInt64LE(BigInt(hours), 128);
  b.writeBigUInt64LE(BigInt(unsafe), 144);
  b.writeBigUInt64LE(BigInt(media), 160);
  return b.toString('hex');
}

// A 512-byte ATA SMART data block with [id, current, worst, raw] entries.
function smartBlock(entries) {
  const b = Buffer.alloc(512);
  entries.forEach(([id, current, worst, raw], i) => {
    const at = 2 + 12 * i;
    b[at] = id;
    b[at + 3] = current;
    b[at + 4] = worst;
    b.writeUIntLE(raw, at + 5, 6);
  });
  return b.toString('hex');
}

function disk(number, bus, device, extra = {}) {
  return { number, model: `Disk ${number}`, serial: `SN${number}`, firmware: '1.0', bus, media: 'SSD', size: 1000204886016,
    health: 'Healthy', letters: '', reliability: null, removable: false, system: false, boot: false, device, ...extra };
}

const DISKS = [
  disk(0, 'NVMe', { nvme: nvmePage({ warning: 4, kelvin: 318, spare: 100, threshold: 10, used: 3, read: 2000000, written: 4000000, cycles: 120, hours: 3456, unsafe: 7 }) },
    { model: 'Fast NVMe 1TB', letters: 'C:' }),
  disk(1, 'SATA', { ata: smartBlock([[1, 100, 100, 0], [5, 100, 100, 8], [9, 97, 97, 23456], [12, 99, 99, 800], [194, 64, 50, 36], [197, 100, 100, 2], [241, 99, 99, 2000000000]]) },
    { model: 'Old SATA HDD', media: 'HDD', size: 931522428928, letters: 'D: E:' }),
  disk(2, 'USB', {}, { model: 'USB Stick', media: 'Unspecified', size: 32017047552, letters: 'F:',
    reliability: { temp: 30, tempMax: 41, hours: 100, wear: null, cycles: 12 } }),
  disk(3, 'SATA', { ata: smartBlock([[5, 100, 100, 1]]) }, { model: 'Silent SSD', health: 'Unknown', fault: 'control' }),
];

function writeMachine(server, doc) {
  const machine = join(server.root, 'machine');
  mkdirSync(machine, { recursive: true });
  writeFileSync(join(machine, 'disks.json'), JSON.stringify(doc));
}

describe('disk health', () => {
  const suite = pageSuite();
  before(() => {
    writeMachine(suite.server, { disks: DISKS });
  });

  test('each disk has its card with the verdict, its reasons and its figures', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'disks' } });
    await page.getByTestId('disk-list').waitFor();
    const cards = page.getByTestId('disk');
    assert.equal(await cards.count(), 4);
    const verdicts = await page.getByTestId('verdict').evaluateAll((els) => els.map((e) => e.dataset.verdict));
    assert.deepEqual(verdicts, ['bad', 'caution', 'good', 'unknown']);

    const nvme = cards.nth(0);
    assert.match(await nvme.locator('.title').textContent(), /Fast NVMe 1TB/);
    assert.match(await nvme.locator('.desc').textContent(), /C: · 1\s?000,2 ГБ · NVMe · SSD/);
    assert.deepEqual(await nvme.getByTestId('reasons').locator('li').allTextContents(),
      ['диск сам сообщает о критическом состоянии: 0x04', 'ошибки чтения данных с носителя: 1']);
    assert.equal(await nvme.getByTestId('figure-temp').locator('.value').textContent(), '45 °C');
    assert.equal(await nvme.getByTestId('figure-life').locator('.value').textContent(), '97 %');
    assert.equal(await nvme.getByTestId('figure-spare').locator('.value').textContent(), '100 % / 10 %');
    assert.equal(await nvme.getByTestId('toggle-attrs').count(), 0);

    const sata = cards.nth(1);
    assert.deepEqual(await sata.getByTestId('reasons').locator('li').allTextContents(),
      ['переназначенные сектора: 8', 'нестабильные сектора: 2']);
    assert.match(await sata.getByTestId('figure-writtenGb').locator('.value').textContent(), /1\s?024,0 ГБ/);
    assert.equal(await sata.getByTestId('disk-attrs').count(), 0);
    await screenshot(page, 'disks-dark');
    await sata.getByTestId('toggle-attrs').click();
    const rows = await sata.getByTestId('disk-attrs').locator('tbody tr').allTextContents();
    assert.equal(rows.length, 7);
    assert.match(rows[1], /^5Переназначенные сектора1001008$/);
    await screenshot(page, 'disks-attributes');

    const usb = cards.nth(2);
    assert.equal(await usb.getByTestId('reasons').count(), 0);
    assert.equal(await usb.getByTestId('figure-tempMax').locator('.value').textContent(), '41 °C');
    const silent = cards.nth(3);
    assert.match(await silent.textContent(), /Диск не сообщил никаких показателей/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a refresh asks again, and a failed report shows its error text', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { theme: 'light', storage: { 'quorvant.page': 'disks' } });
    await page.getByTestId('disk-list').waitFor();
    await screenshot(page, 'disks-light');
    writeMachine(suite.server, { disks: [DISKS[2]] });
    await page.getByTestId('refresh-disks').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="disk"]').length === 1, null, { timeout: WAIT_TIMEOUT });

    const settings = join(suite.server.root, 'machine', 'machine.json');
    const { readFileSync } = await import('node:fs');
    const machine = JSON.parse(readFileSync(settings, 'utf8'));
    writeFileSync(settings, JSON.stringify({ ...machine, diskQueryFault: 'text' }));
    await page.getByTestId('refresh-disks').click();
    const error = page.getByTestId('disks-error');
    await error.waitFor();
    assert.match(await error.textContent(), /Состояние дисков не получено.*Get-PhysicalDisk : Отказано в доступе\./);
    await screenshot(page, 'disks-error');
    writeFileSync(settings, JSON.stringify(machine));
    assert.deepEqual(problems, []);
    await context.close();
  });
});
