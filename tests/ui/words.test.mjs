// What the page says in words and figures: one size, in one unit with one rounding, for the same
// memory wherever it shows, and Russian wherever a user reads, with the system's own detail kept
// below the sentence where it helps.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

// 25,27 GB of memory with 13,70 GB in use, as each source gives it: the stress test in decimal GB,
// the frame-rate monitor in MiB, the measurement in GiB (its script rounds the total to 0.1 GiB).
const TOTAL_BYTES = 24103 * 2 ** 20;
const USED_BYTES = 13065 * 2 ** 20;
const TICK = { seconds: 1, cpu: 12.5, ramUsed: USED_BYTES / 1e9, ramTotal: TOTAL_BYTES / 1e9, diskMbs: 0, errors: 0, done: false, reason: '' };
const FPS_TICK = { presentmon: 'off', app: null, ramUsedMb: 13065, ramTotalMb: 24103, vramUsedMb: 2048, vramTotalMb: 12288 };
const MEASURE = { ramUsedGb: 12.76, ramTotalGb: 23.5, processes: 180, services: 90, startup: 6, cpuIdle: 4.2, bootMs: 21000 };

const reply = (ok) => ({ contentType: 'application/json', body: JSON.stringify({ ok }) });

describe('words and figures', () => {
  const suite = pageSuite();
  const perfTab = (tab) => ({ storage: { 'quorvant.page': 'perf', 'quorvant.perfTab': tab } });

  test('memory reads in one unit with one rounding on the stress test, the frame-rate view and the measurement', async () => {
    let { page, context, problems } = await openApp(suite.browser, suite.server, perfTab('stress'));
    await page.getByTestId('stress-view').waitFor();
    await suite.server.emit('stress-event', TICK);
    await page.getByTestId('stress-ram-used').getByText('13,7 / 25,3 ГБ').waitFor();
    await suite.server.emit('stress-event', { ...TICK, seconds: 2, done: true, reason: 'stopped' });
    await page.getByTestId('stress-end').waitFor();

    await page.getByTestId('perf-tabs').locator('[data-value="fps"]').click();
    await page.getByTestId('fps-view').waitFor();
    await suite.server.emit('fps-tick', FPS_TICK);
    await page.getByTestId('fps-ram').getByText('13,7 / 25,3 ГБ').waitFor();
    await page.getByTestId('fps-vram').getByText('2,1 / 12,9 ГБ').waitFor();

    await page.route('**/__test__/invoke/measure_system', (route) => route.fulfill(reply(MEASURE)));
    await page.getByTestId('perf-tabs').locator('[data-value="measure"]').click();
    await page.getByTestId('measure-start').click();
    await page.getByTestId('measure-result').waitFor();
    assert.equal((await page.getByTestId('measure-ramTotalGb').locator('.stat-value').innerText()).trim(), '25,2 ГБ');
    assert.equal((await page.getByTestId('measure-ramUsedGb').locator('.stat-value').innerText()).trim(), '13,7 ГБ');
    await screenshot(page, 'words-measure');
    assert.deepEqual(problems, []);
    await context.close();

    // program sizes (MiB in the registry) in the same decimal units
    ({ page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } }));
    const nova = page.locator('[data-testid="program"][data-id="HKLM|256|NovaText_is1"]');
    await nova.waitFor();
    assert.match(await nova.innerText(), /· 49,4 МБ ·/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the Store app of the default machine has its Start-menu name; the GPU test line keeps its spaces', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'programs' } });
    await page.getByTestId('program-list').waitFor();
    const names = await page.getByTestId('program').locator('.title').allInnerTexts();
    assert.ok(names.some((n) => n.startsWith('Cortana')), names.join(' | '));
    assert.ok(!names.some((n) => n.includes('549981')), names.join(' | '));

    await page.getByTestId('nav-hardware').click();
    await page.getByTestId('hw-tabs').locator('[data-value="gpu"]').click();
    await page.getByTestId('gpu-stress-view').waitFor();
    await suite.server.emit('gpu-stress-event', { ev: 'start', gpu: 'Simulated GPU', kind: 'discrete', backend: 'Dx12', driver: 'sim', vramTotalGb: 12, vramTestGb: 6, refBad: 0 });
    const info = page.getByTestId('gpu-info');
    await info.waitFor();
    assert.equal(await info.innerText(), 'Simulated GPU · Dx12 · драйвер sim · проверяется 6,0 из 12,0 ГБ');
    await suite.server.emit('gpu-stress-event', { ev: 'done', reason: 'stop', msg: '' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a broken profile, a failed network step, a driver option and the image language read in Russian', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'profiles' } });
    await page.getByTestId('profile-file').setInputFiles({ name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"tweaks": [1 2]}') });
    await page.getByText('Файл профиля повреждён (строка 1, столбец 15)').waitFor();

    await page.route('**/__test__/invoke/service_net_probe', (route) => route.fulfill(reply({
      elapsed_ms: 1200,
      verdict: { reach: 'blocked', double_nat: false, upnp: false, ipv6: false, dht: false },
      ipv4: { local: null, local_port: 36973, public: null, port_preserved: null, nat: 'udp_blocked',
        stun: [{ server: 'stun.example.org:3478', error: 'Could not resolve host: stun.example.org' }] },
      ipv6: { error: 'нет глобального адреса IPv6' },
      upnp: { found: false },
      dht: { error: 'Could not resolve host: router.example.org' },
    })));
    await page.getByTestId('nav-remote').click();
    await page.getByTestId('remote-tabs').locator('[data-value="net"]').click();
    await page.getByTestId('net-check-start').click();
    const stun = page.getByTestId('stun-entry').first();
    await stun.waitFor();
    assert.match(await stun.innerText(), /Нет связи с сервером\.\s+Could not resolve host: stun\.example\.org/);
    assert.match(await page.getByTestId('dht-error').innerText(), /^Нет связи с сервером\.\s+Could not resolve host/);
    await screenshot(page, 'words-net-check');

    await page.getByTestId('nav-drivers').click();
    await page.getByText('Удалить также NVIDIA Broadcast').waitFor();
    assert.doesNotMatch(await page.locator('.page').innerText(), /Удалить и Broadcast/);

    await page.getByTestId('nav-image').click();
    await page.getByTestId('page-image').or(page.locator('.page h1.page-title')).first().waitFor();
    await suite.server.emit('image-event', { kind: 'step', step: 1, total: 8, text: 'Проверка образа' });
    await suite.server.emit('image-event', { kind: 'line', text: 'Язык образа: ru-ru' });
    await suite.server.emit('image-event', { kind: 'fail', text: 'остановлено' });
    const lines = page.getByTestId('job-lines');
    await lines.getByText('Язык образа: русский').waitFor();
    assert.doesNotMatch(await lines.innerText(), /ru-ru/);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
