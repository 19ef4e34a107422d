// The settings' update section against a loopback update server whose manifests are signed
// with the test key: check, release pages, and in the installed edition download, a file of
// the user's own, and restart into the setup program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SERVER_INSTALLED, browserSuite, openApp, screenshot, serving, withServer, waitForCall } from './harness.mjs';

const KEY = process.env.QUORVANT_UPDATE_TEST_KEY;
const MAKE_SETUP_PE = process.env.QUORVANT_MAKE_SETUP_PE;
const scratch = mkdtempSync(join(tmpdir(), 'quorvant-updates-'));

function sign(body) {
  const file = join(scratch, 'body');
  writeFileSync(file, body);
  return execFileSync('openssl', ['pkeyutl', '-sign', '-rawin', '-inkey', KEY, '-in', file]).toString('base64') + '\n';
}

function setupProgram(version, name = `setup-${version}.exe`) {
  const file = join(scratch, name);
  execFileSync(MAKE_SETUP_PE, [file, 'ProductName=Quorvant', `ProductVersion=${version}`]);
  return file;
}

// An update server on loopback: /update/<channel>.json(.sig) and /files/<name>.
async function startUpdateServer() {
  const routes = new Map();
  const http = createServer((req, res) => {
    const body = routes.get(req.url);
    if (body === undefined) {
      res.writeHead(404).end('missing');
      return;
    }
    res.writeHead(200, { 'Content-Length': body.length }).end(body);
  });
  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${http.address().port}`;
  return {
    base,
    offer(channel, version, installer) {
      const bytes = readFileSync(installer);
      routes.set(`/files/${version}.exe`, bytes);
      const body = JSON.stringify({
        product: 'Quorvant', channel, version, date: '2025-03-01',
        setup: { url: `${base}/files/${version}.exe`, sha256: createHash('sha256').update(bytes).digest('hex'), size: bytes.length },
        notes: `https://quorvant.app/notes/${version}`, downloadPage: 'https://quorvant.app/download',
      }, null, 2);
      routes.set(`/update/${channel}.json`, Buffer.from(body));
      routes.set(`/update/${channel}.json.sig`, Buffer.from(sign(body)));
    },
    close: () => new Promise((resolve) => http.close(resolve)),
  };
}

async function openSettings(browser, server) {
  const opened = await openApp(browser, server, { storage: { 'quorvant.page': 'settings' } });
  await opened.page.getByTestId('updates').waitFor();
  return opened;
}

describe('updates', () => {
  let updateServer;
  before(async () => {
    updateServer = await startUpdateServer();
    process.env.QUORVANT_UPDATE_URL = `${updateServer.base}/update/`;
  });
  const suite = browserSuite();
  after(async () => {
    await updateServer?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  test('a check shows the release on offer and opens its pages', async () => {
    updateServer.offer('stable', '0.7.0', setupProgram('0.7.0'));
    await serving({}, async (server) => {
      const { page, context, problems } = await openSettings(suite.browser, server);
      await page.getByTestId('update-check').click();
      await page.getByTestId('update-verdict').filter({ hasText: 'Доступна версия 0.7.0' }).waitFor();
      assert.match(await page.getByTestId('update-result').innerText(), /01\.03\.2025/);
      // The portable edition installs itself instead: no download here.
      assert.equal(await page.getByTestId('update-download').count(), 0);
      await page.getByTestId('update-notes').click();
      assert.match(await waitForCall(server, 'notes/0.7.0'), /explorer\.exe.*https:\/\/quorvant\.app\/notes\/0\.7\.0/);
      await screenshot(page, 'settings-updates');

      // The last verified result is there at once after a reload.
      await page.reload();
      await page.getByTestId('update-verdict').filter({ hasText: '0.7.0' }).waitFor();
      assert.deepEqual(problems, []);
      await context.close();
    });
  });

  test('a failed check says why', withServer({}, async (server) => {
    const { page, context } = await openSettings(suite.browser, server);
    await page.getByTestId('update-channel').locator('[data-value="beta"]').click();
    await page.getByTestId('update-check').click();
    const error = page.getByTestId('update-check-error');
    await error.waitFor();
    assert.match(await error.innerText(), /На сайте нет такого файла обновлений/);
    await context.close();
  }));

  test('the installed edition downloads, prepares and restarts into the setup program', async () => {
    updateServer.offer('stable', '0.7.0', setupProgram('0.7.0'));
    await serving({ server: SERVER_INSTALLED }, async (server) => {
      const { page, context, problems } = await openSettings(suite.browser, server);
      await page.getByTestId('update-check').click();
      await page.getByTestId('update-download').click();
      await page.getByTestId('update-ready').filter({ hasText: '0.7.0' }).waitFor();
      await screenshot(page, 'settings-update-ready');
      await page.getByTestId('update-restart').click();
      assert.match(await waitForCall(server, '/P /R'), /Quorvant-0\.7\.0-Setup\.exe(\\")? \/P \/R/);

      // A setup file of the user's own: inspected, then copied and prepared.
      const own = setupProgram('0.7.2', 'my setup.exe');
      await page.getByTestId('update-file-path').fill(own);
      await page.getByTestId('update-file-inspect').click();
      await page.getByTestId('update-file-info').filter({ hasText: 'Quorvant 0.7.2' }).waitFor();
      await page.getByTestId('update-file-prepare').click();
      await page.getByTestId('update-ready').filter({ hasText: '0.7.2' }).waitFor();

      await page.getByTestId('update-file-path').fill(join(scratch, 'body'));
      await page.getByTestId('update-file-inspect').click();
      await page.getByTestId('update-file-error').filter({ hasText: 'Нужен файл установщика .exe' }).waitFor();
      assert.deepEqual(problems, []);
      await context.close();
    });
  });
});
