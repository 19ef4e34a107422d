// The owner's maintenance mode in the remote-help section against the real commands on a winsim
// machine (installed edition): turning on with the account's login check, the code and its copy
// button, the firewall and internet status, a scripted helper admitted through the consent
// question, shown with its claims and idle countdown, kept through a cancelled question to turn
// off, sent away, and the mode turned off; and without administrator rights the firewall note,
// the panel following the bridge's notice at once, and a refused peer marked as a failure.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JOB_TIMEOUT, WAIT_TIMEOUT, SERVER_INSTALLED, browserSuite, openApp, screenshot, startServer, toolCalls, until } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const SESSION_PEER = process.env.QUORVANT_SESSION_PEER || join(here, '../../build-test/tests/remote/session_peer');
const DHT_SWARM = join(here, '../p2p/peers/dht_swarm.py');
const LOGIN = 'vera.owner';
const PASSWORD = 'пароль владельца';
const NO_RIGHTS_NOTE = 'Без прав администратора правило брандмауэра не добавлено — другие ПК могут не достучаться.';

// A UDP socket on loopback that never answers: the internet mode's STUN servers.
async function silentServer() {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return socket;
}

// The p2p tests' DHT swarm on loopback, so that the host's record goes in and the internet mode
// settles on "ready" without leaving the machine.
async function dhtSwarm() {
  const child = spawn('/usr/bin/python3', [DHT_SWARM, '8'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the DHT swarm printed ${JSON.stringify(out)}`)), WAIT_TIMEOUT);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (line) { clearTimeout(timer); resolve(line); }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error(`the DHT swarm ended: ${out}`)); });
  });
  return { child, address: ready.split(' ')[1] };
}

async function hostServer({ silent, swarm }) {
  const at = `127.0.0.1:${silent.address().port}`;
  const settings = { stunServers: [at], resolverV4: '127.0.0.1:53', resolverV6: '[::1]:53', igdRootUrl: `http://${at}/rootDesc.xml`,
    dhtBootstrap: [swarm.address], dhtTestNetwork: true };
  const server = await startServer({
    server: SERVER_INSTALLED,
    prepare: (data) => {
      const folder = join(dirname(data), 'local', 'Quorvant');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'net_settings.json'), JSON.stringify(settings));
    },
  });
  const set = await server.invoke('account_set', { login: LOGIN, password: PASSWORD });
  assert.equal(set.err, undefined);
  return server;
}

// A helper process playing its part: the hello, then every answer of the host, one per line.
function scriptedHelper(port, code, hello) {
  return peerProcess(['script', String(port), code, JSON.stringify(hello), 'recv', 'recv']);
}

// The session tests' peer program with `args`, its output read line by line.
function peerProcess(args) {
  const child = spawn(SESSION_PEER, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let waiters = [];
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts);
    waiters = waiters.filter((w) => !w());
  });
  return {
    child,
    // Resolves with the n-th line once it is there.
    line(n, timeout = WAIT_TIMEOUT) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`helper printed ${JSON.stringify(lines)}`)), timeout);
        const check = () => {
          if (lines.length <= n) return false;
          clearTimeout(timer);
          resolve(lines[n]);
          return true;
        };
        if (!check()) waiters.push(check);
      });
    },
  };
}

// Allows the helper the way the owner does: through the page's consent question.
async function allowHelper(page) {
  await page.getByTestId('owner-consent').waitFor();
  await page.getByTestId('consent-allow').click();
}

const idleSeconds = async (page) => {
  const [m, s] = (await page.getByTestId('host-peer-idle').locator('.value').textContent()).split(':').map(Number);
  return m * 60 + s;
};

async function firstLogLine(page) {
  return page.getByTestId('host-log-entry').first().locator('.host-log-what').textContent();
}

async function waitForLogLine(page, what) {
  await page.locator('[data-testid="host-log-entry"] .host-log-what', { hasText: what }).first().waitFor();
}

async function turnOn(page, password) {
  await page.getByTestId('host-password').fill(password);
  const reply = page.waitForResponse((r) => r.url().includes('/__test__/invoke/service_host_start'), { timeout: JOB_TIMEOUT });
  await page.getByTestId('host-start').click();
  return (await reply).json();
}

describe('maintenance mode', () => {
  const net = {};
  before(async () => {
    net.silent = await silentServer();
    net.swarm = await dhtSwarm();
  });
  after(() => {
    net.silent?.close();
    net.swarm?.child.kill('SIGKILL');
  });
  const suite = browserSuite();

  test('on with the login check, a helper admitted, shown and sent away, then off', async () => {
    const server = await hostServer(net);
    let helper;
    try {
      const { page, context, problems } = await openApp(suite.browser, server, { width: 1100, height: 700,
        storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'host' } });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
      await page.getByTestId('host-start-form').waitFor();
      await page.waitForFunction((login) => document.querySelector('[data-testid="host-login"]')?.value === login, LOGIN);
      await screenshot(page, 'remote-host-off');

      const refused = await turnOn(page, 'не тот пароль');
      assert.deepEqual(refused, { err: 'Неверный логин или пароль' });
      assert.equal(await page.getByTestId('host-start-error').locator('.body').textContent(), 'Режим не включилсяНеверный логин или пароль');

      const started = await turnOn(page, PASSWORD);
      assert.equal(started.ok?.internet?.state, 'starting', JSON.stringify(started));
      await page.getByTestId('host-on').waitFor();
      const code = await page.getByTestId('host-code').textContent();
      assert.match(code, /^[A-HJ-NP-Z2-9]{4}(-[A-HJ-NP-Z2-9]{4}){3}$/);
      await page.getByTestId('host-code-copy').click();
      // The button says "Скопировано" for 2 s only, a window a busy machine may miss: the clipboard is asked.
      await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === code, 'the code in the clipboard');
      const port = Number(await page.getByTestId('host-port').locator('.value').textContent());
      assert.equal(port, started.ok.port);
      // Elevated: the rules went in for this port, so there is no note.
      assert.equal(await page.getByTestId('host-firewall').count(), 0);
      assert.ok(toolCalls(server).some((c) => /^netsh/i.test(c.tool) && c.commandLine.includes(`localport=${port}`)),
        JSON.stringify(toolCalls(server).slice(-4)));
      assert.equal(await firstLogLine(page), `Режим обслуживания включён, порт ${port}`);
      await page.locator('[data-testid="host-internet"]:not([data-state="starting"])').waitFor({ timeout: JOB_TIMEOUT });
      assert.equal(await page.getByTestId('host-internet').getAttribute('data-state'), 'ready');
      assert.equal(await page.getByTestId('host-dht').locator('.value').textContent(), 'да');
      assert.equal(await page.getByTestId('host-helper').getAttribute('data-connected'), 'false');
      await screenshot(page, 'remote-host-on');

      // What the helper says about itself is shown as text, never as markup.
      helper = scriptedHelper(port, code, { hello: true, login: '<b>Пётр</b>', cabinet: 'CAB123', pc: 'ПК-ПЕТРА' });
      await allowHelper(page);
      const accept = JSON.parse(await helper.line(0));
      assert.deepEqual([accept.ok, accept.host?.login], [true, LOGIN]);
      await page.locator('[data-testid="host-helper"][data-connected="true"]').waitFor();
      const value = (id) => page.getByTestId(id).locator('.value');
      assert.equal(await value('host-peer-login').textContent(), '<b>Пётр</b>');
      assert.equal(await value('host-peer-login').locator('b').count(), 0);
      assert.equal(await value('host-peer-cabinet').textContent(), 'CAB123');
      assert.equal(await value('host-peer-pc').textContent(), 'ПК-ПЕТРА');
      assert.equal(await value('host-peer-ip').textContent(), '127.0.0.1');
      assert.equal(await value('host-peer-place').textContent(), 'Локальная сеть');
      assert.equal(await value('host-peer-path').textContent(), 'Локальная сеть (TCP)');
      assert.match(await value('host-peer-since').textContent(), /^\d{2}:\d{2}:\d{2}$/);
      const idle = await idleSeconds(page);
      assert.ok(idle > 800 && idle <= 900, String(idle));
      await page.waitForFunction((before) => {
        const [m, s] = document.querySelector('[data-testid="host-peer-idle"] .value').textContent.split(':').map(Number);
        return m * 60 + s < before;
      }, idle, { timeout: WAIT_TIMEOUT });
      await waitForLogLine(page, 'Подключился');
      // At the window's minimum size nothing of the section sticks out to the side.
      assert.deepEqual(await page.evaluate(() => {
        const section = document.querySelector('[data-testid="host"]').getBoundingClientRect();
        return [...document.querySelectorAll('[data-testid="host"] *')].filter((el) => {
          const box = el.getBoundingClientRect();
          return box.width > 0 && (box.left < section.left - 0.5 || box.right > section.right + 0.5);
        }).map((el) => el.dataset.testid ?? el.className);
      }), []);
      assert.ok(await page.evaluate(() => document.querySelector('[data-testid="host"]').getBoundingClientRect().right <= window.innerWidth));
      await page.getByTestId('host-peer-idle').scrollIntoViewIfNeeded();
      await screenshot(page, 'remote-host-helper');

      // Turning off would send the helper away and void the code: it asks, and Enter keeps it on.
      await page.getByTestId('host-stop').click();
      await page.getByTestId('host-stop-dialog').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'host-stop-cancel');
      assert.match(await page.getByTestId('host-stop-confirm').getAttribute('class'), /\bdanger\b/);
      await screenshot(page, 'remote-host-stop-dialog');
      await page.keyboard.press('Enter');
      await page.getByTestId('host-stop-dialog').waitFor({ state: 'detached' });
      assert.equal((await server.invoke('service_host_info')).ok.session?.peer?.cabinet, 'CAB123');

      // Sending the helper away asks first as well, with the harmless button focused.
      await page.getByTestId('host-kick').click();
      await page.getByTestId('host-kick-dialog').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'host-kick-cancel');
      await page.getByTestId('host-kick-confirm').click();
      assert.deepEqual(JSON.parse(await helper.line(1)), { bye: true, reason: 'Владелец ПК отключил сеанс' });
      await page.locator('[data-testid="host-helper"][data-connected="false"]').waitFor();
      await waitForLogLine(page, 'Владелец ПК отключил сеанс');

      await page.getByTestId('host-stop').click();
      await page.locator('[data-testid="host"][data-enabled="false"]').waitFor();
      await page.getByTestId('host-start-form').waitFor();
      assert.equal(await firstLogLine(page), 'Режим обслуживания выключен');
      await screenshot(page, 'remote-host-stopped');
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      helper?.child.kill('SIGKILL');
      await server.stop();
    }
  });

  test('without administrator rights: the firewall note, the panel following a notice at once, a refused peer marked as failed', async () => {
    const server = await hostServer(net);
    let intruder;
    try {
      const { page, context, problems } = await openApp(suite.browser, server, { storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'host' } });
      await page.getByTestId('host-start-form').waitFor();
      const settings = join(server.root, 'machine', 'machine.json');
      // Written beside and renamed over, so that the server never reads half a file.
      writeFileSync(`${settings}.new`, JSON.stringify({ ...JSON.parse(readFileSync(settings, 'utf8')), elevated: false }));
      renameSync(`${settings}.new`, settings);
      const netsh = () => toolCalls(server).filter((c) => /^netsh/i.test(c.tool)).length;
      const before = netsh();
      // Turned on behind the page's back: the page asks nothing while the mode is off, so it
      // learns of the change only from the bridge's notice.
      const started = await server.invoke('service_host_start', { login: LOGIN, password: PASSWORD });
      assert.equal(started.ok?.firewall, NO_RIGHTS_NOTE, JSON.stringify(started));
      assert.equal(await page.getByTestId('host-on').count(), 0);
      await server.emit('service-event', { kind: 'disconnected', reason: 'Помощник отключился' });
      await page.getByTestId('host-firewall').waitFor();
      assert.equal(await page.getByTestId('host-firewall').locator('.body').textContent(), `Брандмауэр${NO_RIGHTS_NOTE}`);
      await screenshot(page, 'remote-host-no-rights');

      // A peer with the wrong key is turned away: its line is marked as a failure, the start line as a success.
      intruder = peerProcess(['script', '--psk', '0'.repeat(64), String(started.ok.port)]);
      assert.match(await intruder.line(0), /^handshake failed/);
      const refused = page.locator('[data-testid="host-log-entry"][data-ok="false"]', { hasText: 'Отклонено' }).first();
      await refused.waitFor();
      assert.equal(await refused.locator('.host-log-who').textContent(), '127.0.0.1');
      assert.equal(await refused.locator('.host-log-mark.failed').count(), 1);
      const startLine = page.locator('[data-testid="host-log-entry"]', { hasText: 'Режим обслуживания включён' });
      assert.equal(await startLine.getAttribute('data-ok'), 'true');

      await page.getByTestId('host-stop').click();
      await page.getByTestId('host-start-form').waitFor();
      assert.equal(netsh(), before);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      intruder?.child.kill('SIGKILL');
      await server.stop();
    }
  });

  test('a helper whose login carries direction controls cannot rearrange what the owner reads', async () => {
    const server = await hostServer(net);
    let helper;
    try {
      const { page, context, problems } = await openApp(suite.browser, server, { storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'host' } });
      await page.getByTestId('host-start-form').waitFor();
      const started = await turnOn(page, PASSWORD);
      await page.getByTestId('host-on').waitFor();
      const code = await page.getByTestId('host-code').textContent();
      helper = scriptedHelper(started.ok.port, code,
        { hello: true, login: 'Vera (192.168.1.20)\u202e\u2066', cabinet: 'CAB\u200f123', pc: 'PC\u202a-1\u0007' });
      await allowHelper(page);
      assert.equal(JSON.parse(await helper.line(0)).ok, true);
      await page.locator('[data-testid="host-helper"][data-connected="true"]').waitFor();
      const value = (id) => page.getByTestId(id).locator('.value');
      assert.equal(await value('host-peer-login').textContent(), 'Vera (192.168.1.20)');
      assert.equal(await value('host-peer-cabinet').textContent(), 'CAB123');
      assert.equal(await value('host-peer-pc').textContent(), 'PC-1');

      // The notice names the helper's words apart from the address this PC saw.
      const notice = page.getByTestId('toast').filter({ hasText: 'Помощник подключился' });
      await notice.waitFor();
      assert.equal(await notice.locator('.body').textContent(), 'Помощник подключилсяНазвался «Vera (192.168.1.20)», адрес 127.0.0.1.');
      await waitForLogLine(page, 'Подключился');
      const connectedLine = page.locator('[data-testid="host-log-entry"]', { hasText: 'Подключился' }).first();
      assert.equal(await connectedLine.locator('.host-log-who').textContent(), 'Vera (192.168.1.20) (127.0.0.1)');

      // Even a text that still held such characters stays inside its own isolated element.
      await server.emit('service-event', { kind: 'connected', peer: { login: 'Vera\u202e (192.168.1.20)', cabinet: 'C', pc: 'P', ip: '203.0.113.7', path: 'direct', avatar: '', place: '' } });
      const raw = page.getByTestId('toast').filter({ hasText: '203.0.113.7' });
      await raw.waitFor();
      const isolation = await raw.getByTestId('peer-login').evaluate((el) => ({
        dir: el.getAttribute('dir'), bidi: getComputedStyle(el).unicodeBidi, text: el.textContent,
        after: (() => { let text = ''; for (let n = el.nextSibling; n; n = n.nextSibling) text += n.textContent; return text; })(),
      }));
      assert.deepEqual(isolation, { dir: 'ltr', bidi: 'isolate', text: 'Vera\u202e (192.168.1.20)', after: '», адрес 203.0.113.7.' });
      for (const id of ['host-peer-login', 'host-peer-cabinet', 'host-peer-pc']) {
        const bidi = await value(id).locator('.peer-text').evaluate((el) => [el.getAttribute('dir'), getComputedStyle(el).unicodeBidi]);
        assert.deepEqual(bidi, ['ltr', 'isolate'], id);
      }
      await screenshot(page, 'remote-host-bidi-login');
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      helper?.child.kill('SIGKILL');
      await server.stop();
    }
  });
});
