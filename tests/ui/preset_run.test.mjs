// A preset run the user controls: the plan lists every tweak with a tick box (tweaks that remove
// apps are marked), the unticked ones are left out, "Остановить" stops after the current tweak,
// and the record names what ran.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { JOB_TIMEOUT, callLog, hostPath, openApp, pageSuite, screenshot } from './harness.mjs';

const KEY = 'HKCU\\Software\\QuorvantPageTest\\Plan';
const GATE = 'C:\\plan-gate.txt';

// Level 2 gets a tweak that waits for a file the test writes, two plain ones and one that removes
// an app package the default machine has, between the fixture's own.
function withPlanTweaks(data) {
  const file = join(data, 'tweaks', 'catalog.json');
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  const base = doc.tweaks.find((tw) => tw.id === 'ui_telemetry');
  const add = (id, title, script, checks) => {
    doc.tweaks.push({ ...base, id, title, desc: title, group: null, popular: false, apply: `ui\\${id}.bat`, revert: null, checks });
    writeFileSync(join(data, 'tweaks', 'ui', `${id}.bat`), `@echo off\r\n${script}`);
  };
  const set = (name) => `reg add "${KEY}" /v ${name} /t REG_DWORD /d 1 /f\r\n`;
  const check = (name) => [{ op: 'set', h: 'HKCU', k: 'Software\\QuorvantPageTest\\Plan', v: name, t: 'dword', d: 1 }];
  add('ui_gate', 'Дождаться разрешения', `echo Жду\r\n:wait\r\nif exist "${GATE}" goto go\r\nping -n 2 127.0.0.1 >nul\r\ngoto wait\r\n:go\r\n${set('Gate')}`, check('Gate'));
  add('ui_first', 'Первый после ворот', set('First'), check('First'));
  add('ui_photos', 'Удалить редактор фото', 'echo удаление\r\n', [{ op: 'appx', names: ['Contoso.PhotoEditorPro'], present: false }]);
  add('ui_last', 'Последний', set('Last'), check('Last'));
  doc.presets.items = [
    { id: 'ui_telemetry', level: 1, group: 'privacy' },
    { id: 'ui_gate', level: 2, group: 'explorer' },
    { id: 'ui_first', level: 2, group: 'explorer' },
    { id: 'ui_photos', level: 2, group: 'explorer' },
    { id: 'ui_ext', level: 2, group: 'explorer' },
    { id: 'ui_last', level: 2, group: 'explorer' },
  ];
  writeFileSync(file, JSON.stringify(doc));
}

describe('preset runs', () => {
  const suite = pageSuite({ prepare: withPlanTweaks });
  const plan = (page) => page.getByTestId('level-plan').locator('[data-testid="plan-item"]');
  const item = (page, id) => page.getByTestId('level-plan').locator(`[data-testid="plan-item"][data-id="${id}"]`);

  test('the plan ticks every tweak, marks the one that removes an app, and shows at the minimum size', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, context, problems } = await openApp(suite.browser, suite.server,
        { theme, width: 1100, height: 700, storage: { 'quorvant.page': 'presets' } });
      await page.locator('[data-testid="level"][data-level="2"]').click();
      await item(page, 'ui_last').waitFor();
      assert.deepEqual(await plan(page).evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.ticked}`)),
        ['ui_telemetry:true', 'ui_gate:true', 'ui_first:true', 'ui_photos:true', 'ui_ext:true', 'ui_last:true']);
      await item(page, 'ui_photos').getByTestId('plan-removal').getByText('удаляет приложения').waitFor();
      assert.equal(await item(page, 'ui_first').getByTestId('plan-removal').count(), 0);
      await item(page, 'ui_photos').scrollIntoViewIfNeeded();
      await screenshot(page, `preset-plan-1100x700-${theme}`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test('two unticked tweaks are left out, and "Остановить" ends the run after the current tweak', async () => {
    const { page, context, problems } = await openApp(suite.browser, suite.server, { storage: { 'quorvant.page': 'presets' } });
    await page.locator('[data-testid="level"][data-level="2"]').click();
    await item(page, 'ui_photos').getByTestId('plan-tick').uncheck();
    await item(page, 'ui_ext').getByTestId('plan-tick').uncheck();
    await page.getByTestId('run-level').getByText('Применить уровень (4)').waitFor();
    await page.getByTestId('run-level').click();
    await page.getByTestId('run-without-point').click();

    const run = page.getByTestId('level-run');
    await run.and(page.locator('[data-current="ui_gate"]')).waitFor();
    await page.getByTestId('level-stop').click();
    await page.getByTestId('level-stopping').waitFor();
    await screenshot(page, 'preset-run-stopping-dark');
    writeFileSync(hostPath(suite.server, GATE), 'go');
    await run.and(page.locator('[data-done="true"]')).waitFor({ timeout: JOB_TIMEOUT });

    const results = await run.getByTestId('level-run-item').evaluateAll((els) => els.map((e) => `${e.dataset.id}:${e.dataset.result}`));
    assert.deepEqual(results, ['ui_telemetry:ok', 'ui_gate:ok', 'ui_first:stopped', 'ui_photos:excluded', 'ui_ext:excluded', 'ui_last:stopped']);
    await run.getByTestId('level-stopped').waitFor();
    assert.deepEqual((await suite.server.invoke('check_status', { ids: ['ui_gate', 'ui_first', 'ui_ext', 'ui_last'] })).ok,
      { ui_gate: 'on', ui_first: 'off', ui_ext: 'off', ui_last: 'off' });
    for (const script of ['ui_first', 'ui_photos', 'ui_last', 'ext_on']) assert.doesNotMatch(callLog(suite.server), new RegExp(script));

    // the record names what ran
    const doc = (await suite.server.invoke('get_preset_runs')).ok;
    assert.deepEqual([doc[0].ok, doc[0].excluded, doc[0].stopped], [2, 2, 2]);
    const ran = page.getByTestId('preset-history').getByTestId('history-ran').first();
    assert.match(await ran.innerText(), /Отключить телеметрию, Дождаться разрешения/);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
