// The hardware page: live sensors and charts, GPU overclocking and the soft search against the
// simulated NVIDIA card of the default machine, the GPU stress test against the GPU test tool's
// scripted adapters, fan control against the companion stand-in's scripted scenario, and the fan
// driver's installation from a loopback release service.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { JOB_TIMEOUT, SCREENSHOTS, SERVER_INSTALLED, browserSuite, openApp, screenshot, serving, withServer, until } from './harness.mjs';

const CONTROL = '/lpc/chip0/control/1';

// A fan-controller chip with a temperature, a fan and a control, and a CPU.
const SCENARIO = {
  pawnio: true,
  hardware: [
    { id: '/lpc/chip0', name: 'Nuvoton NCT6798D', type: 'SuperIO', sensors: [
      { id: '/lpc/chip0/temperature/0', name: 'System', type: 'Temperature', value: 38 },
      { id: '/lpc/chip0/fan/1', name: 'CPU Fan', type: 'Fan', value: 1150 },
      { id: CONTROL, name: 'CPU Fan', type: 'Control', value: 42, control: { mode: 'Default', min: 20, max: 100 } },
    ], sub: [] },
    { id: '/amdcpu/0', name: 'AMD Ryzen 7 5800X', type: 'Cpu', sensors: [
      { id: '/amdcpu/0/temperature/0', name: 'Tctl', type: 'Temperature', value: 54.5 },
      { id: '/amdcpu/0/clock/1', name: 'Core #1', type: 'Clock', value: 4450 },
    ], sub: [] },
  ],
  series: { '/amdcpu/0/temperature/0': [54.5, 55, 57.5, 56, 58, 61, 59.5] },
};

function withScenario(data) {
  const hw = join(dirname(data), 'machine', 'hw');
  mkdirSync(hw, { recursive: true });
  writeFileSync(join(hw, 'scenario.json'), JSON.stringify(SCENARIO));
}

// The GPU test tool's scripted adapter for the default machine's card: one tick per `tickMs`, each
// worth 10 s of test; memory offsets above 300 MHz give video-memory errors.
function withTester(data, extra = {}) {
  const machine = join(dirname(data), 'machine');
  mkdirSync(machine, { recursive: true });
  writeFileSync(join(machine, 'gpu-tester.json'), JSON.stringify({
    adapters: [
      { index: 0, name: 'Intel(R) UHD Graphics 770', kind: 'integrated', vramGb: 2 },
      { index: 1, name: 'NVIDIA GeForce RTX 3060', kind: 'discrete', vramGb: 12, nvml: 0, coreLimit: 1000, memLimit: 300 },
    ],
    tickMs: 150,
    secsPerTick: 10,
    ...extra,
  }));
}

async function openHardware(browser, server, tab) {
  const opened = await openApp(browser, server, { storage: { 'quorvant.page': 'hardware', 'quorvant.hwTab': tab } });
  await opened.page.getByTestId('page-hardware').waitFor();
  return opened;
}


const PUBLISHER = 'pawnio-pub';

// A release service over HTTPS on loopback with a fresh certificate: the latest release names the
// setup stand-in, which the machine's signature table says the publisher signed.
async function startReleaseService() {
  const dir = mkdtempSync(join(tmpdir(), 'quorvant-pawnio-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
  { stdio: 'ignore' });
  const setup = join(dir, 'PawnIO_setup.exe');
  execFileSync(process.env.QUORVANT_MAKE_SETUP_PE, [setup, 'WinsimRole=pawnio-setup']);
  const bytes = readFileSync(setup);
  const download = `/${PUBLISHER}/PawnIO.Setup/releases/download/v2.0.1/PawnIO_setup.exe`;
  let port = 0;
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    if (req.url === `/repos/${PUBLISHER}/PawnIO.Setup/releases/latest`) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ tag_name: 'v2.0.1', assets: [{ name: 'PawnIO_setup.exe', browser_download_url: `https://localhost:${port}${download}` }] }));
    } else if (req.url === download) {
      res.writeHead(200);
      res.end(bytes);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  Object.assign(process.env, {
    QUORVANT_TEST_PAWNIO_PUBLISHER: PUBLISHER,
    QUORVANT_TEST_PAWNIO_API_HOST: `127.0.0.1:${port}`,
    QUORVANT_TEST_PAWNIO_WEB_HOST: `localhost:${port}`,
    QUORVANT_TEST_PAWNIO_CA_FILE: cert,
  });
  return {
    sha256: createHash('sha256').update(bytes).digest('hex'),
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('hardware page', () => {
  const suite = browserSuite();

  test('the portable edition shows the system sensors and says where the rest is', withServer({}, async (server) => {
    const { page, context, problems } = await openHardware(suite.browser, server, 'sensors');
    await page.getByTestId('stat-cpu').waitFor();
    await page.getByTestId('hw-portable-sensors').waitFor();
    await page.getByTestId('hw-tabs').locator('[data-value="overclock"]').click();
    await page.getByTestId('hw-portable').waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('sensors, overclocking and profiles in the installed edition', withServer({ server: SERVER_INSTALLED, prepare: withScenario }, async (server) => {
    const { page, context, problems } = await openHardware(suite.browser, server, 'sensors');
    await page.getByTestId('companion-temps').filter({ hasText: 'Tctl' }).waitFor();
    await page.getByTestId('gpu-sensors').filter({ hasText: 'NVIDIA GeForce RTX 3060' }).waitFor();
    // the processor tile reads what the companion's list below shows, in the Russian number form
    const [tile, listed] = await page.evaluate(() => [
      document.querySelector('[data-testid="stat-cpu"] .stat-value').textContent,
      [...document.querySelectorAll('[data-testid="companion-temps"] .sensor')].find((e) => e.textContent.includes('Tctl'))
        .querySelector('.stat-value').textContent,
    ]);
    assert.equal(tile, listed);
    assert.match(tile, /^\d+,\d °C$/);
    assert.match(await page.getByTestId('gpu-sensors').innerText(), /\d+,\d Вт/);
    await page.getByTestId('temp-chart').locator('canvas').waitFor();
    if (SCREENSHOTS) await page.waitForTimeout(4500); // a few readings on the chart for the picture
    await screenshot(page, 'hardware-sensors');

    await page.getByTestId('hw-tabs').locator('[data-value="overclock"]').click();
    const card = page.getByTestId('oc-card');
    await card.filter({ hasText: 'NVIDIA GeForce RTX 3060' }).waitFor();
    await card.getByTestId('oc-core').fill('120');
    await card.getByTestId('oc-fan-mode').locator('[data-value="fixed"]').click();
    await card.getByTestId('oc-fan-pct').fill('55');
    await card.getByTestId('oc-apply').click();
    await page.getByTestId('oc-message').filter({ hasText: 'Настройки применены' }).waitFor();
    let state = (await server.invoke('oc_info')).ok.gpus[0].state;
    assert.equal(state.coreOffset, 120);
    assert.deepEqual(state.fans, [55, 55]);

    await card.getByTestId('oc-profile-name').fill('Тихий');
    await card.getByTestId('oc-profile-save').click();
    await page.getByTestId('oc-profile').filter({ hasText: 'Тихий' }).waitFor();
    assert.equal((await server.invoke('oc_info')).ok.profiles[0].settings.coreOffset, 120);
    await screenshot(page, 'hardware-overclock');

    await card.getByTestId('oc-reset').click();
    await page.getByTestId('oc-message').filter({ hasText: 'Заводские настройки возвращены' }).waitFor();
    state = (await server.invoke('oc_info')).ok.gpus[0].state;
    assert.equal(state.coreOffset, 0);
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a card left manual that gets a new duty is not said to be returned', withServer({ server: SERVER_INSTALLED }, async (server) => {
    // What a killed earlier run left: the card at a fixed duty, on record beside the machine's claim
    // on the fans, and a driver that refuses to hand its fans back for now.
    const machine = join(server.root, 'machine');
    const nvml = join(machine, 'nvml.json');
    const editNvml = (change) => {
      const state = JSON.parse(readFileSync(nvml, 'utf8'));
      change(state);
      writeFileSync(nvml, JSON.stringify(state));
    };
    let uuid = null;
    editNvml((state) => {
      uuid = state.devices[0].uuid;
      state.devices[0].fans = [35, 35];
      state.devices[0].fanModes = { 0: 'manual', 1: 'manual' };
      state.errors = { nvmlDeviceSetDefaultFanSpeed_v2: 4 };
    });
    const shared = join(machine, 'drives', 'C', 'ProgramData', 'Quorvant');
    mkdirSync(shared, { recursive: true });
    writeFileSync(join(shared, 'gpu_fan_guard.json'), JSON.stringify({ boot: 1, cards: [0], uuids: [uuid] }));
    assert.ok((await fetch(`${server.url}__test__/start-up`, { method: 'POST' })).ok);

    const { page, context, problems } = await openHardware(suite.browser, server, 'overclock');
    await page.getByText('Вернуть их в автоматический режим пока не удалось').waitFor();
    const card = page.getByTestId('oc-card');
    await card.getByTestId('oc-fan-mode').locator('[data-value="fixed"]').click();
    await card.getByTestId('oc-fan-pct').fill('60');
    await card.getByTestId('oc-apply').click();
    await page.getByTestId('oc-message').filter({ hasText: 'Настройки применены' }).waitFor();
    editNvml((state) => { delete state.errors; }); // the driver heals

    await page.getByText('Вентиляторами видеокарты 0 Quorvant теперь управляет по новой ручной настройке').waitFor({ timeout: JOB_TIMEOUT });
    assert.equal(await page.getByText('Вентиляторы возвращены').count(), 0);
    let device = JSON.parse(readFileSync(nvml, 'utf8')).devices[0];
    assert.deepEqual([device.fans, device.fanModes], [[60, 60], { 0: 'manual', 1: 'manual' }]);
    await screenshot(page, 'hardware-overclock-taken-over');

    await card.getByTestId('oc-reset').click();
    await page.getByTestId('oc-message').filter({ hasText: 'Заводские настройки возвращены' }).waitFor();
    device = JSON.parse(readFileSync(nvml, 'utf8')).devices[0];
    assert.deepEqual(device.fanModes, { 0: 'auto', 1: 'auto' });
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a GPU stress test runs with live figures and stops', withServer({ prepare: (data) => withTester(data, { tickMs: 100, secsPerTick: 1 }) }, async (server) => {
    const { page, context, problems } = await openHardware(suite.browser, server, 'gpu');
    await page.getByTestId('gpu-adapter').locator('option', { hasText: 'NVIDIA GeForce RTX 3060' }).waitFor({ state: 'attached' });
    await page.getByTestId('gpu-adapter').selectOption('1');
    await page.getByTestId('gpu-mode').locator('[data-value="compute"]').click();
    await page.getByTestId('gpu-start').click();
    await page.getByTestId('gpu-info').filter({ hasText: 'NVIDIA GeForce RTX 3060' }).waitFor();
    await until(async () => (await page.getByTestId('gpu-loops').textContent()).match(/\d{2}/), 'ten ticks');
    await page.getByTestId('gpu-tflops').filter({ hasText: '10,25' }).waitFor();
    await page.getByTestId('gpu-chart').locator('canvas').waitFor();
    await screenshot(page, 'hardware-gpu-stress');
    await page.getByTestId('gpu-stop').click();
    await page.getByTestId('gpu-end').filter({ hasText: 'Тест остановлен' }).waitFor();
    await page.getByTestId('gpu-start').waitFor();
    const starts = readFileSync(join(server.root, 'machine', 'gpu-tester.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(starts.at(-1), ['--stdin', '--seconds', '300', '--mode', 'compute', '--load', '100', '--vram', '50', '--adapter', '1']);

    // a length below a minute runs as the shortest test, a minute, and the field says so
    await page.getByTestId('gpu-minutes').fill('-5');
    await page.getByTestId('gpu-start').click();
    await page.getByTestId('gpu-stop').waitFor();
    assert.equal(await page.getByTestId('gpu-minutes').inputValue(), '1');
    await page.getByTestId('gpu-stop').click();
    await page.getByTestId('gpu-end').filter({ hasText: 'Тест остановлен' }).waitFor();
    const again = readFileSync(join(server.root, 'machine', 'gpu-tester.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(again.at(-1).slice(0, 3), ['--stdin', '--seconds', '60']);
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a soft overclocking search on the simulated card keeps the best pair', withServer({ server: SERVER_INSTALLED, prepare: withTester }, async (server) => {
    const { page, context, problems } = await openHardware(suite.browser, server, 'overclock');
    const search = page.getByTestId('soft-search');
    await search.waitFor();
    await search.getByTestId('soft-secs').fill('10');
    await search.getByTestId('soft-start').click();
    await search.getByTestId('soft-progress').waitFor();
    await page.locator('.badge', { hasText: 'Идёт мягкий разгон' }).waitFor();
    await screenshot(page, 'hardware-soft-search');
    await search.getByTestId('soft-done').filter({ hasText: 'ядро +150 МГц, память +300 МГц' }).waitFor({ timeout: JOB_TIMEOUT });
    await search.getByTestId('soft-progress').filter({ hasText: 'Шаг 14 из 16' }).waitFor();
    assert.equal(await search.locator('[data-testid="soft-step"][data-ok="false"]').count(), 1);
    const info = (await server.invoke('oc_info')).ok;
    assert.equal(info.gpus[0].state.coreOffset, 150);
    assert.equal(info.gpus[0].state.memOffset, 300);
    assert.equal(info.softRunning, false);
    await screenshot(page, 'hardware-soft-done');
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('a fan profile drives the fan and hands it back', withServer({ server: SERVER_INSTALLED, prepare: withScenario }, async (server) => {
    const { page, context, problems } = await openHardware(suite.browser, server, 'fans');
    await page.getByTestId('fan-control').filter({ hasText: 'CPU Fan' }).waitFor();
    await page.getByTestId('fans-add-profile').click();
    const rule = page.locator(`[data-testid="fan-rule"][data-id="${CONTROL}"]`);
    await rule.getByTestId('fan-rule-mode').selectOption('fixed');
    await rule.getByTestId('fan-rule-pct').fill('65');
    await page.getByTestId('fans-save').click();
    await page.getByTestId('fans-enabled').click();
    await page.getByTestId('fan-control').filter({ hasText: 'цель 65 %' }).waitFor();
    const info = await until(async () => {
      const reply = (await server.invoke('fans_info')).ok;
      return reply.controls[0].mode === 'Software' ? reply : null;
    }, 'the control in software mode');
    assert.equal(info.controls[0].target, 65);
    await screenshot(page, 'hardware-fans');

    await page.getByTestId('fans-stop').click();
    await page.getByTestId('fans-message').filter({ hasText: 'Вентиляторы отданы автоматике' }).waitFor();
    await until(async () => (await server.invoke('fans_info')).ok.controls[0].mode === 'Default', 'the hand-back');
    assert.deepEqual(problems, []);
    await context.close();
  }));
  test('the fan driver is installed from the fan view after a question', async () => {
    const service = await startReleaseService();
    try {
      await serving({ server: SERVER_INSTALLED }, async (server) => {
        writeFileSync(join(server.root, 'machine', 'signatures.json'),
          JSON.stringify({ [service.sha256]: { status: 'Valid', subject: `CN=PawnIO, O=${PUBLISHER}, C=US` } }));
        assert.equal((await server.invoke('fans_info')).ok.pawnio, false);
        const { page, context, problems } = await openApp(suite.browser, server,
          { width: 1100, height: 700, storage: { 'quorvant.page': 'hardware', 'quorvant.hwTab': 'fans' } });
        await page.getByTestId('pawnio-missing').waitFor();
        await screenshot(page, 'hardware-fans-pawnio-missing');

        await page.getByTestId('pawnio-install').click();
        const dialog = page.getByTestId('pawnio-dialog');
        await dialog.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'pawnio-cancel');
        const box = await dialog.boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1100 && box.y + box.height <= 700, JSON.stringify(box));
        await screenshot(page, 'hardware-fans-pawnio-dialog');
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        assert.equal((await server.invoke('fans_info')).ok.pawnio, false);

        await page.getByTestId('pawnio-install').click();
        await page.getByTestId('pawnio-confirm').click();
        await page.getByTestId('pawnio-result').filter({ hasText: 'v2.0.1' }).waitFor({ timeout: JOB_TIMEOUT });
        await page.getByTestId('pawnio-present').waitFor();
        await screenshot(page, 'hardware-fans-pawnio-installed');
        assert.equal((await server.invoke('fans_info')).ok.pawnio, true);
        const setup = JSON.parse(readFileSync(join(server.root, 'machine', 'pawnio.json'), 'utf8'));
        assert.equal(setup.setupStarts.length, 1);
        assert.deepEqual(problems, []);
        await context.close();
      });
    } finally {
      await service.close();
    }
  });
});
