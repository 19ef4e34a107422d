// The owner's half of remote help against the real back end: the helper's request to connect
// (what it claims apart from what was observed, allow, refuse, closing unanswered), the approval
// of changes, the restore point, the remote command table on the winsim machine and the session's
// notices. Most questions come through the real bridge (the host session's event path, answered
// by the page through service_ui_reply); pushed events stand in where the test sets the request id.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { effectsRun, openApp, pageSuite, screenshot, toolCalls, until } from './harness.mjs';

// A tweak made for Windows 10 only, beside the fixture's own (the machine runs Windows 11).
function addWindows10Tweak(data) {
  const file = join(data, 'tweaks', 'catalog.json');
  const catalog = JSON.parse(readFileSync(file, 'utf8'));
  const ext = catalog.tweaks.find((tw) => tw.id === 'ui_ext');
  catalog.tweaks.push({ ...ext, id: 'ui_old', title: 'Старая панель', os: 'win10', popular: false });
  writeFileSync(file, JSON.stringify(catalog, null, 2));
}

// A 1x1 PNG as the helper's avatar.
const AVATAR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PEER = {
  login: '<img src=x onerror="window.__injected=1">Иван',
  cabinet: 'K-7731',
  pc: 'HELPER-PC',
  ip: '203.0.113.5',
  path: 'relay',
  avatar: AVATAR,
  place: '',
};

// Asks the page through the owner bridge of the page server; resolves {ok} or {err}.
async function bridge(server, what, body) {
  const response = await fetch(`${server.url}__test__/bridge/${what}`, { method: 'POST', body: JSON.stringify(body) });
  return response.json();
}

// Every service_ui_reply the page sends, as {reqId, value}, in order.
function watchReplies(page) {
  const replies = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/__test__/invoke/service_ui_reply')) replies.push(request.postDataJSON());
  });
  return replies;
}

// Lets the helper in through the real bridge with the given choices; resolves once it is in.
async function allowHelper(page, server, { policy = 'ask', restorePoint = false } = {}) {
  const answer = bridge(server, 'consent', PEER);
  const dialog = page.getByTestId('owner-consent');
  await dialog.waitFor();
  await dialog.getByTestId(`policy-${policy}`).check();
  const box = dialog.getByTestId('consent-restore-point');
  if (restorePoint) await box.check();
  else await box.uncheck();
  await dialog.getByTestId('consent-allow').click();
  assert.deepEqual(await answer, { ok: true });
  await dialog.waitFor({ state: 'detached' });
}

// Records the "run-event" payloads the page receives from now on.
async function recordRunEvents(page) {
  await page.evaluate(() => {
    window.__runEvents = [];
    window.quorvant.listen('run-event', (event) => window.__runEvents.push(event));
  });
}

async function runEventsOf(page, id) {
  return page.evaluate((tweak) => window.__runEvents.filter((e) => e.id === tweak), id);
}

async function pointCount(server) {
  return (await server.invoke('restore_info')).ok.count;
}

// How often a restore point was asked of Windows (a point too soon after the last one is refused).
function pointRequests(server) {
  return toolCalls(server).filter((call) => call.commandLine.includes('Checkpoint-Computer')).length;
}

describe('remote help: the owner page', () => {
  const suite = pageSuite({ prepare: addWindows10Tweak });
  // The section on its session view, where the session's state and the helper's commands show.
  const openRemote = (options = {}) =>
    openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'session' }, ...options });

  test('the request to connect shows the claims apart from what was observed and answers with its request id', async () => {
    const { page, context, problems } = await openRemote({ width: 1100, height: 700 });
    const replies = watchReplies(page);
    await suite.server.emit('service-request', { peer: PEER, reqId: 7001 });
    const dialog = page.getByTestId('owner-consent');
    await dialog.waitFor();
    const claims = dialog.getByTestId('helper-claims');
    assert.match(await claims.innerText(), /Помощник представился:/);
    assert.equal(await claims.getByTestId('helper-login').textContent(), PEER.login);
    assert.equal(await claims.getByTestId('helper-cabinet').textContent(), 'K-7731');
    assert.equal(await claims.getByTestId('helper-pc').textContent(), 'HELPER-PC');
    assert.equal(await claims.getByTestId('helper-avatar').locator('img').getAttribute('src'), AVATAR);
    const observed = dialog.getByTestId('helper-observed');
    assert.equal(await observed.getByTestId('helper-ip').textContent(), '203.0.113.5');
    assert.match(await observed.getByTestId('helper-path').textContent(), /сервер-посредник/);
    assert.equal(await observed.getByTestId('helper-place').textContent(), 'Через сервер-посредник — место не определить');
    assert.equal(await claims.getByTestId('helper-ip').count(), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    // the policy defaults to asking, the restore point to on, and refusing has the focus
    assert.equal(await dialog.getByTestId('policy-ask').isChecked(), true);
    assert.equal(await dialog.getByTestId('consent-restore-point').isChecked(), true);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'consent-refuse');
    // the whole question fits the smallest window
    const box = await dialog.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 700 && box.x + box.width <= 1100, JSON.stringify(box));
    await screenshot(page, 'remote-consent-1100x700');
    await dialog.getByTestId('consent-refuse').click();
    await dialog.waitFor({ state: 'detached' });
    await until(() => replies.length === 1, 'the refusal');
    assert.deepEqual(replies, [{ reqId: 7001, value: { allow: false } }]);

    await suite.server.emit('service-request', { peer: { ...PEER, path: 'direct', place: '' }, reqId: 7002 });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId('helper-place').textContent(), 'Место не определилось');
    await dialog.getByTestId('policy-free').check();
    await dialog.getByTestId('consent-allow').click();
    await until(() => replies.length === 2, 'the consent');
    assert.deepEqual(replies[1], { reqId: 7002, value: { allow: true } });
    assert.match(await page.getByTestId('session-policy').textContent(), /Работать без спроса/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('an unanswered request closes after 85 s and an unanswered change is refused after 60 s', async () => {
    const { page, context, problems } = await openRemote();
    // Page time moves only as the test runs it: on a busy machine the real seconds between two
    // steps would count too, and the question would close before its 85 s. A stopped clock holds
    // the section's effects as well (its questions listen from one), so it stops once they ran.
    await page.getByTestId('page-remote').waitFor();
    await effectsRun(page);
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
    const replies = watchReplies(page);
    await suite.server.emit('service-request', { peer: PEER, reqId: 7101 });
    const dialog = page.getByTestId('owner-consent');
    await dialog.waitFor();
    await page.clock.runFor(84000);
    assert.equal(await dialog.isVisible(), true);
    await page.clock.runFor(2000);
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(replies, []);

    // a page that saw no consent asks about every change
    await suite.server.emit('service-cmd', { cmd: 'tweak', args: { id: 'ui_ext', action: 'apply' }, reqId: 7102 });
    const approval = page.getByTestId('owner-approval');
    await approval.waitFor();
    await page.clock.runFor(61000);
    await approval.waitFor({ state: 'detached' });
    await until(() => replies.length === 1, 'the refusal');
    assert.deepEqual(replies, [
      { reqId: 7102, value: { ok: false, error: 'Владелец ПК не разрешил: Включил твик «Показывать расширения файлов»' } },
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('under "ask" each change is put to the owner, and a refusal goes back to the helper', async () => {
    const { page, context, problems } = await openRemote({ width: 1100, height: 700 });
    await allowHelper(page, suite.server, { policy: 'ask' });
    const answer = bridge(suite.server, 'command', { cmd: 'options', args: { id: 'ui_align', values: { align: 'left' } } });
    const approval = page.getByTestId('owner-approval');
    await approval.waitFor();
    assert.equal(await approval.getByTestId('approval-description').textContent(), 'Изменил настройки твика «Значки панели задач слева»');
    assert.equal(await approval.getByTestId('approval-details').textContent(), 'align = left');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'approval-refuse');
    await screenshot(page, 'remote-approval-1100x700');
    await approval.getByTestId('approval-refuse').click();
    assert.deepEqual(await answer, { err: 'Владелец ПК не разрешил: Изменил настройки твика «Значки панели задач слева»' });

    // an allowed change is carried out; the section lists both
    const second = bridge(suite.server, 'command', { cmd: 'options', args: { id: 'ui_align', values: { align: 'left' } } });
    await approval.waitFor();
    await approval.getByTestId('approval-allow').click();
    assert.deepEqual(await second, { ok: { saved: true } });
    const rows = page.getByTestId('session-command');
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.ok)), ['true', 'false']);
    // commands that only read are not put to the owner
    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'ping', args: null }), { ok: { pong: true } });
    const status = await bridge(suite.server, 'command', { cmd: 'status', args: null });
    assert.deepEqual(status.ok.options.ui_align, { align: 'left' });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('under "free" a tweak runs at once, after one restore point for the session', async () => {
    const { page, context, problems } = await openRemote();
    await recordRunEvents(page);
    const before = await pointCount(suite.server);
    const asked = pointRequests(suite.server);
    await allowHelper(page, suite.server, { policy: 'free', restorePoint: true });
    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'tweak', args: { id: 'ui_ext', action: 'apply' } }), { ok: { queued: true } });
    assert.equal(await pointCount(suite.server), before + 1);
    await page.locator('[data-testid="session-point"].success').waitFor();
    await until(async () => (await runEventsOf(page, 'ui_ext')).some((e) => e.kind === 'done'), 'the run to end');
    const kinds = (await runEventsOf(page, 'ui_ext')).map((e) => e.kind).filter((k) => k !== 'line');
    assert.deepEqual(kinds, ['queued', 'started', 'done']);
    assert.equal((await runEventsOf(page, 'ui_ext')).at(-1).status, 'on');
    await page.getByTestId('activity-button').click();
    assert.equal(await page.locator('[data-testid="run"][data-tweak="ui_ext"] .t').first().textContent(),
      'Обслуживание: Показывать расширения файлов');
    await screenshot(page, 'remote-session-free');

    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'tweak', args: { id: 'ui_ext', action: 'revert' } }), { ok: { queued: true } });
    await until(async () => (await runEventsOf(page, 'ui_ext')).filter((e) => e.kind === 'done').length === 2, 'the revert');
    assert.equal(await pointCount(suite.server), before + 1, 'one point per session');
    assert.equal(pointRequests(suite.server), asked + 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a restore point that fails is shown and the change still runs', async () => {
    assert.equal((await suite.server.invoke('set_system_restore', { enable: false })).ok, null);
    try {
      const { page, context, problems } = await openRemote();
      await recordRunEvents(page);
      await allowHelper(page, suite.server, { policy: 'free', restorePoint: true });
      assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'tweaks', args: { ids: ['ui_ext', 'nope', 'ui_old'], action: 'apply' } }),
        { ok: { queued: 1, skipped: 2 } });
      const point = page.locator('[data-testid="session-point"].warning');
      await point.waitFor();
      assert.match(await point.innerText(), /Точка восстановления не создана/);
      await until(async () => (await runEventsOf(page, 'ui_ext')).some((e) => e.kind === 'done'), 'the run to end');
      await page.getByTestId('activity-button').click();
      assert.equal(await page.locator('[data-testid="run"][data-tweak="ui_ext"] .t').first().textContent(),
        'Обслуживание: выбранные твики (1)');
      await screenshot(page, 'remote-point-failed');
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      await suite.server.invoke('set_system_restore', { enable: true });
    }
  });

  test('status answers every key of this PC', async () => {
    const { page, context, problems } = await openRemote();
    await allowHelper(page, suite.server, { policy: 'free' });
    const { ok: status } = await bridge(suite.server, 'command', { cmd: 'status', args: {} });
    assert.deepEqual(Object.keys(status).sort(), ['build', 'elevated', 'levels', 'mode', 'options', 'presetRuns', 'statuses', 'version']);
    assert.equal(status.mode, 'standard');
    assert.equal(status.elevated, true);
    assert.equal(status.build, 22631);
    assert.equal(typeof status.version, 'string');
    assert.ok(['on', 'off', 'partial', 'unknown'].includes(status.statuses.ui_ext), JSON.stringify(status.statuses));
    assert.deepEqual(status.levels, [
      { id: 'basic', level: 1, name: 'Базовый' },
      { id: 'optimal', level: 2, name: 'Оптимальный' },
      { id: 'max', level: 3, name: 'Максимальный' },
    ]);
    assert.ok(Array.isArray(status.presetRuns));
    assert.deepEqual(Object.keys(status.options), ['ui_align']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the command table answers its error texts word for word', async () => {
    const { page, context, problems } = await openRemote();
    await allowHelper(page, suite.server, { policy: 'free' });
    const cases = [
      ['tweak', { id: 'nope', action: 'apply' }, 'Нет такого твика'],
      ['tweak', { id: 'ui_old', action: 'apply' }, 'Твик не подходит к Windows на этом ПК'],
      ['tweak', { id: 'ui_hiber', action: 'revert' }, 'У этого твика нет отката'],
      ['tweaks', { ids: ['nope', 'ui_old'], action: 'apply' }, 'Ни один из выбранных твиков нельзя применить на этом ПК'],
      ['tweaks', { ids: ['ui_hiber'], action: 'revert' }, 'Ни один из выбранных твиков нельзя применить на этом ПК'],
      ['options', { id: 'nope', values: {} }, 'Нет такого твика'],
      ['options', { id: 'ui_align', values: { width: '3' } }, 'У твика нет такой настройки'],
      ['options', { id: 'ui_align', values: { align: 'top' } }, 'Недопустимое значение настройки align'],
      ['level', { level: 'nope' }, 'Нет такого уровня'],
      ['level_undo', { ts: '2020-01-01 00:00:00' }, 'Нет такого запуска'],
      ['reboot', null, 'Команда не разрешена'],
      ['', null, 'Команда не разрешена'],
    ];
    for (const [cmd, args, error] of cases) {
      const answer = await bridge(suite.server, 'command', { cmd, args });
      assert.deepEqual(answer, { err: error }, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a level runs from afar, refuses a second one while it runs, and its run is undone by its time', async () => {
    const { page, context, problems } = await openRemote();
    await recordRunEvents(page);
    await allowHelper(page, suite.server, { policy: 'free' });
    // the level's first run waits here until the second level has been refused
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/__test__/invoke/run_tweak', async (route) => {
      await held;
      await route.continue();
    });
    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'level', args: { level: 'basic' } }), { ok: { started: true } });
    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'level', args: { level: 'optimal' } }), { err: 'Быстрая настройка уже идёт' });
    release();
    await until(async () => (await runEventsOf(page, 'ui_telemetry')).some((e) => e.kind === 'done'), 'the level run');
    const run = await until(async () => {
      const { ok } = await bridge(suite.server, 'command', { cmd: 'status', args: null });
      return ok.presetRuns.find((r) => r.levelName === 'Базовый');
    }, 'the level record');
    assert.equal(run.applied, 1);
    assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'level_undo', args: { ts: run.ts } }), { ok: { started: true } });
    await until(async () => (await runEventsOf(page, 'ui_telemetry')).some((e) => e.kind === 'done' && e.action === 'revert'), 'the undo');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('without administrator rights no tweak is queued', async () => {
    const settings = join(suite.server.root, 'machine', 'machine.json');
    const original = readFileSync(settings, 'utf8');
    writeFileSync(settings, JSON.stringify({ ...JSON.parse(original), elevated: false }));
    try {
      const { page, context, problems } = await openRemote();
      await allowHelper(page, suite.server, { policy: 'free' });
      assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'tweak', args: { id: 'ui_ext', action: 'apply' } }),
        { err: 'Quorvant на этом ПК открыта без прав администратора' });
      assert.deepEqual(await bridge(suite.server, 'command', { cmd: 'tweaks', args: { ids: ['ui_ext'], action: 'apply' } }),
        { err: 'Quorvant на этом ПК открыта без прав администратора' });
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      writeFileSync(settings, original);
    }
  });

  test('the notices reach the owner on another section, and a waiting question leads to its section', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'tweaks' } });
    await suite.server.emit('service-event', { kind: 'connected', peer: PEER });
    const connected = page.getByTestId('toast').filter({ hasText: 'Помощник подключился' });
    await connected.waitFor();
    assert.match(await connected.innerText(), /203\.0\.113\.5/);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await screenshot(page, 'remote-notice-connected');
    await suite.server.emit('service-event', { kind: 'disconnected', reason: 'Помощник отключился' });
    const ended = page.getByTestId('toast').filter({ hasText: 'Сеанс помощи закончился' });
    await ended.waitFor();
    assert.match(await ended.innerText(), /Помощник отключился/);

    await suite.server.emit('service-request', { peer: PEER, reqId: 7201 });
    await page.getByTestId('owner-question-open').click();
    await page.getByTestId('page-remote').waitFor();
    await page.getByTestId('owner-consent').waitFor();
    await page.getByTestId('consent-refuse').click();
    assert.equal(await page.getByTestId('owner-question-open').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('with the restore point set to "always" in settings the request has no check box', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'settings' } });
    const choice = page.getByTestId('remote-restore');
    await choice.locator('[data-value="always"]').click();
    assert.equal(await choice.locator('[data-value="always"]').getAttribute('aria-selected'), 'true');
    await screenshot(page, 'settings-remote-restore');
    await page.getByTestId('nav-remote').click();
    await suite.server.emit('service-request', { peer: PEER, reqId: 7301 });
    const dialog = page.getByTestId('owner-consent');
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId('consent-restore-point').count(), 0);
    await dialog.getByTestId('point-always').waitFor();
    await dialog.getByTestId('consent-refuse').click();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
