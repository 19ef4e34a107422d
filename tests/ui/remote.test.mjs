// The remote-help section's network check against the real back end: the probe runs through
// the bridge with settings that keep it on loopback (a STUN server of the test, a silent one,
// no gateway, no DHT node), shows its busy state, then the verdict and each check's details.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { WAIT_TIMEOUT, openApp, pageSuite, screenshot } from './harness.mjs';

// A STUN server on loopback answering each Binding Request with the sender's address.
async function stunServer({ silent = false } = {}) {
  const socket = createSocket('udp4');
  socket.on('message', (request, from) => {
    if (silent || request.length < 20 || request.readUInt16BE(0) !== 0x0001) return;
    const answer = Buffer.alloc(32);
    answer.writeUInt16BE(0x0101, 0);
    answer.writeUInt16BE(12, 2);
    request.copy(answer, 4, 4, 20);
    answer.writeUInt16BE(0x0020, 20);
    answer.writeUInt16BE(8, 22);
    answer.writeUInt16BE(0x0001, 24);
    answer.writeUInt16BE(from.port ^ 0x2112, 26);
    const cookie = [0x21, 0x12, 0xa4, 0x42];
    from.address.split('.').forEach((b, i) => { answer[28 + i] = Number(b) ^ cookie[i]; });
    socket.send(answer, from.port, from.address);
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return socket;
}

describe('network check', () => {
  let answering;
  let silent;
  let settings;
  before(async () => {
    answering = await stunServer();
    silent = await stunServer({ silent: true });
    settings = {
      stunServers: [`127.0.0.1:${answering.address().port}`, `127.0.0.1:${silent.address().port}`],
      resolverV4: '127.0.0.1:53',
      resolverV6: '[::1]:53',
      igdRootUrl: `http://127.0.0.1:${silent.address().port}/rootDesc.xml`,
      dhtBootstrap: [`127.0.0.1:${silent.address().port}`],
      dhtTestNetwork: true,
    };
  });
  const suite = pageSuite({
    prepare: (data) => {
      const folder = join(dirname(data), 'local', 'Quorvant');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'net_settings.json'), JSON.stringify(settings));
    },
  });
  after(() => {
    answering?.close();
    silent?.close();
  });

  test('the check runs the probe and shows the verdict and what each check found', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'net' } });
    await page.getByTestId('net-check').waitFor();
    await page.getByTestId('net-check-start').click();
    await page.getByTestId('net-check-busy').waitFor();
    assert.equal(await page.getByTestId('net-check-start').isDisabled(), true);
    await screenshot(page, 'remote-net-check-busy');

    const verdict = page.getByTestId('net-verdict');
    await verdict.waitFor({ timeout: 2 * WAIT_TIMEOUT });
    assert.equal(await verdict.getAttribute('data-reach'), 'direct');
    assert.match(await verdict.textContent(), /Компьютер доступен напрямую/);
    assert.match(await page.getByTestId('verdict-nat').textContent(), /Без NAT/);
    assert.match(await page.getByTestId('verdict-upnp').textContent(), /нет$/);
    assert.match(await page.getByTestId('verdict-dht').textContent(), /нет$/);

    const entries = await page.getByTestId('stun-entry').allTextContents();
    assert.equal(entries.length, 2);
    assert.match(entries[0], new RegExp(`127\\.0\\.0\\.1:${answering.address().port}127\\.0\\.0\\.1:\\d+ · \\d+ мс`));
    assert.match(entries[1], /нет ответа$/);
    assert.equal(await page.getByTestId('ipv4-public').locator('.value').textContent(), '127.0.0.1');
    assert.equal(await page.getByTestId('ipv6-address').locator('.value').textContent(), 'нет');
    await page.getByTestId('upnp-none').waitFor();
    assert.equal(await page.getByTestId('dht-error').textContent(), 'нет связи с DHT');
    assert.equal(await page.getByTestId('net-check-start').isDisabled(), false);
    await screenshot(page, 'remote-net-check');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
