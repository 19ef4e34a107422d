// The deployment job view, fed by events the test server pushes: step n of N, progress with MiB,
// warnings, ITEM rows, plain lines, the done and fail texts, and cancel through the kind's command.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pageSuite, screenshot } from './harness.mjs';

// Mounts a job view of `kind` below the frame, recording every command the page invokes.
async function mountJobView(page, kind) {
  await page.evaluate(async (jobKind) => {
    window.__invoked = [];
    const original = window.quorvant.invoke;
    window.quorvant.invoke = (name, args) => {
      window.__invoked.push(name);
      return original(name, args);
    };
    const { html, render } = await import('/js/lib/html.js');
    const { JobView } = await import('/js/components/job_view.js');
    const host = document.createElement('div');
    host.id = 'job-host';
    host.className = 'page';
    document.querySelector('main').prepend(host);
    render(html`<${JobView} kind=${jobKind} title="Тестовое задание" />`, host);
  }, kind);
}

const message = (kind, fields = {}) => ({
  kind, text: '', step: 0, total: 0, pct: 0, doneMb: 0, totalMb: 0, data: null, ...fields,
});

describe('job view', () => {
  const suite = pageSuite();

  test('a running job shows its step, progress, warnings, items and lines, then its result', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await mountJobView(page, 'driver');
    await suite.server.emit('driver-event', message('step', { step: 2, total: 5, text: 'Скачивание пакета' }));
    await suite.server.emit('driver-event', message('progress', { pct: 45, doneMb: 120, totalMb: 1800 }));
    await suite.server.emit('driver-event', message('warn', { text: 'Ветка studio есть только у NVIDIA' }));
    await suite.server.emit('driver-event', message('item', { data: { phase: 'clean', kind: 'package', name: 'oem12.inf', detail: 'удалён', ok: true } }));
    await suite.server.emit('driver-event', message('line', { text: 'обычная строка вывода' }));
    const view = page.getByTestId('job-view');
    await view.getByText('обычная строка вывода').waitFor();
    assert.equal(await view.getAttribute('data-state'), 'running');
    assert.match(await page.getByTestId('job-step').innerText(), /Шаг 2 из 5\s+Скачивание пакета/);
    assert.match(await page.getByTestId('job-progress').innerText(), /45% · 125,8 МБ из 1,9 ГБ/);
    assert.equal(await page.getByTestId('job-warning').innerText(), 'Ветка studio есть только у NVIDIA');
    assert.match(await page.getByTestId('job-items').innerText(), /oem12\.inf/);
    await screenshot(page, 'job-view-running');

    await suite.server.emit('driver-event', message('done', { text: 'C:\\Drivers\\package.exe' }));
    await page.getByTestId('job-result').waitFor();
    assert.equal(await view.getAttribute('data-state'), 'done');
    assert.match(await page.getByTestId('job-result').innerText(), /Готово[\s\S]*C:\\Drivers\\package\.exe/);
    assert.equal(await page.getByTestId('job-cancel').count(), 0, 'a finished job has nothing to stop');
    await screenshot(page, 'job-view-done');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a failed job shows its text, and the first final message decides', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await mountJobView(page, 'image');
    await suite.server.emit('image-event', { kind: 'step', text: 'Монтирование', step: 1, total: 3 });
    await suite.server.emit('image-event', { kind: 'fail', text: 'Сборка прервана', step: 0, total: 0 });
    await suite.server.emit('image-event', { kind: 'done', text: 'поздно', step: 0, total: 0 });
    await suite.server.emit('image-event', { kind: 'line', text: 'после конца', step: 0, total: 0 });
    await page.getByTestId('job-lines').getByText('после конца').waitFor();
    assert.equal(await page.getByTestId('job-view').getAttribute('data-state'), 'fail');
    assert.match(await page.getByTestId('job-result').innerText(), /Сборка прервана/);
    await screenshot(page, 'job-view-failed');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('cancel invokes the kind\'s cancel command, and the USB writer offers none', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await mountJobView(page, 'iso');
    await suite.server.emit('iso-event', { kind: 'progress', text: '', pct: 10, doneMb: 500, totalMb: 5000 });
    await page.getByTestId('job-cancel').click();
    await page.waitForFunction(() => window.__invoked.includes('iso_cancel'));
    await suite.server.emit('iso-event', { kind: 'fail', text: 'Загрузка прервана', pct: 0, doneMb: 0, totalMb: 0 });
    await page.getByTestId('job-result').waitFor();
    assert.equal(await page.getByTestId('job-cancel').count(), 0);

    await page.evaluate(() => document.getElementById('job-host').remove());
    await mountJobView(page, 'usb');
    await suite.server.emit('usb-event', { kind: 'progress', text: '', pct: 30, doneMb: 0, totalMb: 0 });
    await page.getByTestId('job-progress').getByText('30%').waitFor();
    assert.equal(await page.getByTestId('job-cancel').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the next step after an end event waits out a script that is still exiting', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server);
    await mountJobView(page, 'driver');
    // The back end refuses at once while the last script exits; here it does so twice.
    await page.evaluate(() => {
      window.__busy = 2;
      const original = window.quorvant.invoke;
      window.quorvant.invoke = (name, args) => {
        if (name !== 'driver_start') return original(name, args);
        window.__invoked.push(name);
        if (window.__busy > 0) {
          window.__busy -= 1;
          return Promise.reject('Модуль драйверов уже работает');
        }
        return Promise.resolve(null);
      };
    });
    const start = () => page.evaluate(async () => {
      const { startJob } = await import('/js/state/jobs.js');
      try {
        await startJob('driver', 'driver_start', { args: { action: 'Install' } });
        return 'started';
      } catch (error) {
        return String(error);
      }
    });
    await suite.server.emit('driver-event', message('done', { text: 'C:\\Drivers\\package.exe' }));
    await page.getByTestId('job-result').waitFor();
    assert.equal(await start(), 'started');
    assert.equal(await page.evaluate(() => window.__invoked.filter((n) => n === 'driver_start').length), 3);

    // A job that has not ended is not waited for: the refusal stands.
    await page.evaluate(() => { window.__busy = 1; });
    assert.equal(await start(), 'Модуль драйверов уже работает');
    assert.equal(await page.getByTestId('job-view').getAttribute('data-state'), 'fail');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
