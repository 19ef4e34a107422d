// The helper's view of the remote-help section against a scripted back end: the page server
// answers the page's own commands, while the four helper-side commands get the test's scripted
// answers and the session's notices are pushed as "service-client-event" events. The form, the
// steps of connecting, the owner's state in the catalog views, a command's error text, the
// reconnecting banner and the end of the session with its reason.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SERVER_INSTALLED, openApp, pageSuite, screenshot } from './harness.mjs';

const HOST = { login: '<i>Анна</i>', cabinet: 'K7QM3XTP9WHCR2D', pc: 'ПК-АННЫ' };
const STATUS = {
  version: '2026.12', build: 22631, mode: 'standard', elevated: true,
  statuses: { ui_telemetry: 'on', ui_ext: 'off', ui_align: 'partial', ui_hiber: 'unknown' },
  levels: [{ id: 'basic', level: 1, name: 'Базовый' }, { id: 'optimal', level: 2, name: 'Оптимальный' }],
  presetRuns: [{ ts: '2026-12-14T19:56:00', levelName: 'Базовый', applied: 3 }],
  options: { ui_align: { align: 'left' } },
};

// The scripted half: what each helper-side command answers, and every call the page made.
async function scriptBackEnd(page) {
  const script = { calls: [], info: { connected: true, host: HOST, path: 'direct', rttMs: 42, reconnecting: false }, release: null };
  const answers = {
    status: () => ({ ok: STATUS }),
    tweak: () => ({ err: 'Твик закрыт в текущем режиме программы на этом ПК' }),
    tweaks: () => ({ ok: { queued: 1, skipped: 1 } }),
    level: () => ({ ok: { started: true } }),
    measure: () => ({ ok: { cpuIdle: 12.5, ramUsedGb: 7.25, ramTotalGb: 16, processes: 140, services: 98, startup: 6, bootMs: 21500 } }),
  };
  const reply = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  const connected = new Promise((resolve) => { script.release = resolve; });
  await page.route('**/__test__/invoke/service_connect', async (route) => {
    script.calls.push({ name: 'service_connect', args: JSON.parse(route.request().postData()) });
    await connected;
    await reply(route, { ok: { host: HOST, path: 'direct' } });
  });
  await page.route('**/__test__/invoke/service_call', async (route) => {
    const { cmd, args } = JSON.parse(route.request().postData());
    script.calls.push({ name: 'service_call', cmd, args });
    await reply(route, (answers[cmd] ?? (() => ({ err: 'Команда не разрешена' })))(args));
  });
  await page.route('**/__test__/invoke/service_client_info', (route) => reply(route, { ok: script.info }));
  await page.route('**/__test__/invoke/service_disconnect', (route) => {
    script.calls.push({ name: 'service_disconnect' });
    return reply(route, { ok: null });
  });
  return script;
}

const value = (page, id) => page.getByTestId(id).locator('.value');

describe('helper view', () => {
  const suite = pageSuite({ server: SERVER_INSTALLED });

  test('connects step by step, works on the owner PC in the catalog views and ends with the reason', async () => {
    const { server } = suite;
    await server.invoke('account_set', { login: 'pomoshnik', password: 'пароль помощника' });
    const { page, context, problems } = await openApp(suite.browser, server, { width: 1100, height: 700,
      storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'helper' } });
    const script = await scriptBackEnd(page);
    await page.getByTestId('helper-form').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="helper-own-login"]')?.value === 'pomoshnik');
    await page.getByTestId('helper-code').fill('K7QM-3XTP-9WHC-R2DV');
    await page.getByTestId('helper-own-password').fill('пароль помощника');
    await screenshot(page, 'remote-helper-form');
    await page.getByTestId('helper-connect').click();

    const progress = page.getByTestId('helper-progress');
    for (const [step, words] of [['connect', 'Соединяемся'], ['search', 'Ищем ПК владельца'], ['consent', 'разрешит подключение']]) {
      await server.emit('service-client-event', { kind: 'progress', step });
      await page.locator(`[data-testid="helper-progress"][data-step="${step}"]`).waitFor();
      assert.match(await progress.textContent(), new RegExp(words));
    }
    assert.deepEqual(script.calls[0], { name: 'service_connect', args: { code: 'K7QM-3XTP-9WHC-R2DV', addr: '', login: 'pomoshnik', password: 'пароль помощника' } });
    script.release();

    // The owner's claims, as text, and the owner's state on this program's cards.
    await page.getByTestId('helper-session').waitFor();
    assert.equal(await value(page, 'owner-login').textContent(), '<i>Анна</i>');
    assert.equal(await value(page, 'owner-login').locator('i').count(), 0);
    assert.equal(await value(page, 'owner-pc').textContent(), 'ПК-АННЫ');
    assert.equal(await value(page, 'session-path').textContent(), 'Интернет, напрямую');
    await page.locator('[data-testid="session-rtt"] .value', { hasText: '42 мс' }).waitFor();
    const card = (id) => page.locator(`[data-testid="tweak"][data-id="${id}"]`);
    await card('ui_telemetry').waitFor();
    for (const [id, status] of Object.entries(STATUS.statuses)) assert.equal(await card(id).getAttribute('data-status'), status, id);
    assert.deepEqual(await page.getByTestId('remote-level').allTextContents(), ['БазовыйЗапустить', 'ОптимальныйЗапустить']);
    assert.equal(await page.getByTestId('remote-run').textContent(), 'Базовый · 14.12.2026 19:56 · применено: 3Откатить');
    await screenshot(page, 'remote-helper-connected');
    // The owner's option value, not this PC's remembered one.
    await card('ui_align').locator('.tweak-head').click();
    assert.equal(await card('ui_align').locator('input[type="radio"][value="left"]').isChecked(), true);

    // A command's error text is shown as the owner's PC gave it.
    await card('ui_ext').getByTestId('apply-ui_ext').click();
    await page.getByTestId('remote-error').waitFor();
    assert.match(await page.getByTestId('remote-error').textContent(), /Твик закрыт в текущем режиме программы на этом ПК$/);
    assert.deepEqual(script.calls.find((c) => c.cmd === 'tweak').args, { id: 'ui_ext', action: 'apply' });

    // A selection asks first, with the harmless button focused.
    await card('ui_telemetry').getByTestId('tweak-pick').check();
    await card('ui_hiber').getByTestId('tweak-pick').check();
    await page.getByTestId('remote-revert-picked').click();
    await page.getByTestId('remote-confirm').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'remote-confirm-cancel');
    await page.getByTestId('remote-confirm-go').click();
    await page.getByTestId('remote-answer').waitFor();
    assert.match(await page.getByTestId('remote-answer').textContent(), /Поставлено в очередь: 1, пропущено: 1/);
    assert.deepEqual(script.calls.find((c) => c.cmd === 'tweaks').args, { ids: ['ui_telemetry', 'ui_hiber'], action: 'revert' });

    await page.getByTestId('remote-level-basic').click();
    await page.getByTestId('remote-confirm-go').click();
    await page.locator('[data-testid="remote-answer"]', { hasText: 'Запущено на ПК владельца' }).waitFor();
    assert.deepEqual(script.calls.find((c) => c.cmd === 'level').args, { level: 'basic' });
    await page.getByTestId('remote-measure-start').click();
    await page.getByTestId('remote-measure-cpuIdle').waitFor();
    // 7.25 GiB as every size of the page is written: decimal units, one decimal
    assert.equal(await value(page, 'remote-measure-ramUsedGb').textContent(), '7,8 ГБ');

    // A broken link: the banner while reconnecting, the new path after.
    // The status the page polls says the same as the events.
    script.info = { ...script.info, reconnecting: true };
    await server.emit('service-client-event', { kind: 'reconnecting' });
    await page.getByTestId('helper-reconnecting').waitFor();
    assert.equal(await page.getByTestId('helper-reconnecting').textContent(), 'Связь прервалась — восстанавливаем…');
    assert.equal(await page.getByTestId('remote-apply-picked').isDisabled(), true);
    await screenshot(page, 'remote-helper-reconnecting');
    script.info = { ...script.info, reconnecting: false, path: 'relay' };
    await server.emit('service-client-event', { kind: 'reconnected', path: 'relay' });
    await page.getByTestId('helper-reconnecting').waitFor({ state: 'detached' });
    assert.equal(await value(page, 'session-path').textContent(), 'Интернет, через сервер-посредник');

    script.info = { connected: false };
    await server.emit('service-client-event', { kind: 'bye', reason: 'Владелец ПК отключил сеанс' });
    await page.getByTestId('helper-bye').waitFor();
    assert.match(await page.getByTestId('helper-bye').textContent(), /Владелец ПК отключил сеанс$/);
    await page.getByTestId('helper-form').waitFor();
    await screenshot(page, 'remote-helper-bye');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a refused connect shows its text and the own disconnect returns to the form', async () => {
    const { server } = suite;
    const { page, context, problems } = await openApp(suite.browser, server, {
      storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'helper' } });
    const script = await scriptBackEnd(page);
    let refuse = true;
    await page.route('**/__test__/invoke/service_connect', async (route) => {
      if (!refuse) return route.fallback();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'Владелец ПК не разрешил подключение' }) });
    });
    await page.getByTestId('helper-form').waitFor();
    await page.getByTestId('helper-code').fill('K7QM-3XTP-9WHC-R2DV');
    await page.getByTestId('helper-connect').click();
    await page.getByTestId('helper-error').waitFor();
    assert.match(await page.getByTestId('helper-error').textContent(), /Владелец ПК не разрешил подключение$/);

    refuse = false;
    script.release();
    await page.getByTestId('helper-connect').click();
    await page.getByTestId('helper-session').waitFor();
    assert.equal(await page.getByTestId('helper-error').count(), 0);
    await page.getByTestId('helper-disconnect').click();
    await page.getByTestId('helper-form').waitFor();
    assert.ok(script.calls.some((c) => c.name === 'service_disconnect'));
    assert.deepEqual(problems, []);
    await context.close();
  });
});
