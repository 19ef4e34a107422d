// The "Драйверы" section on a fresh machine: what the machine has, the newest driver for the
// NVIDIA card, its download, preparation and installation with the restart offer, and the
// clean-up's dry run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ENGINE = join(dirname(fileURLToPath(import.meta.url)), '../../payloads/tweaks/tweaks/_engine');
import { JOB_TIMEOUT, openApp, pageSuite, screenshot, toolCalls } from './harness.mjs';

const dialogsFile = (server) => join(server.root, 'machine', 'dialogs.json');

// The answers still queued for file and folder dialogs, and the dialogs shown.
function readDialogs(server) {
  try {
    return JSON.parse(readFileSync(dialogsFile(server), 'utf8'));
  } catch {
    return { answers: [], shown: [] };
  }
}

// Queues the user's answers to the next file and folder dialogs.
function answerDialogs(server, paths) {
  const doc = readDialogs(server);
  doc.answers.push(...paths.map((path) => ({ button: 'OK', path })));
  writeFileSync(dialogsFile(server), JSON.stringify(doc));
}

async function finished(page, state = 'done') {
  await page.locator(`[data-testid="job-view"][data-state="${state}"]`).waitFor({ timeout: JOB_TIMEOUT });
}

describe('drivers section', () => {
  // The fixture data root has the catalog only: the engine scripts come from the payload.
  const suite = pageSuite({ prepare: (data) => cpSync(ENGINE, join(data, 'tweaks/_engine'), { recursive: true }) });

  test('finds, downloads, prepares and installs the newest NVIDIA driver, then offers the restart', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('nav-drivers').click();
    const nvidia = page.locator('[data-testid="driver-adapter"][data-vendor="nvidia"]');
    await nvidia.waitFor();
    assert.equal(await page.locator('[data-testid="driver-adapter"][data-vendor="intel"]').count(), 1);
    await screenshot(page, 'drivers-detect');

    await nvidia.getByTestId('driver-latest').click();
    await nvidia.getByTestId('driver-found').waitFor();
    assert.match(await nvidia.getByTestId('driver-found').innerText(), /32\.0\.15\.6636[\s\S]*новее установленного/);

    // Files of the test's data folder, which the program lends the stand-in.
    answerDialogs(suite.server, [join(suite.server.root, 'local', 'nv.zip'), join(suite.server.root, 'local', 'prepared')]);
    await nvidia.getByTestId('driver-download').click();
    await page.getByTestId('job-progress').waitFor();
    await screenshot(page, 'drivers-download');
    await finished(page);
    await nvidia.getByTestId('driver-prepare').click();
    await page.getByTestId('job-step').getByText('Шаг 3 из 3').waitFor({ timeout: JOB_TIMEOUT });
    await finished(page);

    await page.getByTestId('driver-install-run').click();
    // A rare run never reaches the offer: its failure names what the job view showed instead.
    await page.getByTestId('driver-reboot').waitFor({ timeout: JOB_TIMEOUT }).catch(async (e) => {
      const views = await page.getByTestId('job-view').allInnerTexts();
      throw new Error(`${e.message}\njob view: ${JSON.stringify(views)}\ndialogs: ${JSON.stringify(readDialogs(suite.server))}`);
    });
    await finished(page);
    await nvidia.getByText(/Драйвер 32\.0\.15\.6636/).waitFor();
    await page.getByTestId('driver-reboot-ask').click();
    await page.getByTestId('driver-reboot-dialog').waitFor();
    await screenshot(page, 'drivers-reboot');
    await page.getByTestId('driver-reboot-confirm').click();
    await page.getByTestId('driver-reboot-dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => true);
    for (let i = 0; i < 100 && !toolCalls(suite.server).some((c) => c.tool === 'shutdown.exe'); i += 1) await page.waitForTimeout(100);
    assert.ok(toolCalls(suite.server).some((c) => c.tool === 'shutdown.exe' && /\/r \/t 5/.test(c.commandLine)));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the clean-up\'s dry run lists what it would remove and the real one asks first', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await page.getByTestId('nav-drivers').click();
    await page.getByTestId('driver-clean').waitFor();
    await page.getByTestId('driver-dry-run').click();
    await finished(page);
    assert.match(await page.getByTestId('job-items').innerText(), /oem\d+\.inf/);
    await screenshot(page, 'drivers-dry-run');
    await page.getByTestId('driver-clean-run').click();
    await page.getByTestId('driver-clean-dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('driver-clean-dialog').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
