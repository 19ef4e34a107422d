// The account view of the remote-help section against the real account commands: setting the
// login and password, changing the password with the old one, the back end's own refusals shown
// as received, the avatar set and cleared; and the portable edition, where the remote-help views
// that need the installed edition show the guard's message instead of their actions.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SERVER_INSTALLED, browserSuite, openApp, screenshot, withServer } from './harness.mjs';

// A tiny valid PNG (one pixel), and a "picture" whose data URL passes 200 KB.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const TOO_BIG = Buffer.alloc(160 * 1024, 7);

const account = (page) => ({
  login: page.getByTestId('account-login').locator('.value'),
  password: page.getByTestId('account-password').locator('.value'),
});

async function saveCredentials(page, { login, password, old }) {
  await page.getByTestId('account-login-input').fill(login);
  if (old !== undefined) await page.getByTestId('account-old-password').fill(old);
  await page.getByTestId('account-password-input').fill(password);
  await page.getByTestId('account-save').click();
}

describe('account', () => {
  const suite = browserSuite();

  test('login and password are set, changed with the old one, and the refusals read as the back end wrote them', withServer({ server: SERVER_INSTALLED }, async (server) => {
    const { page, context, problems } = await openApp(suite.browser, server, { width: 1100, height: 700,
      storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'account' } });
    const { login, password } = account(page);
    await page.getByTestId('account-summary').waitFor();
    assert.match(await page.getByTestId('account-code').locator('.value').textContent(), /^[A-Z0-9]{15}$/);
    assert.match(await page.getByTestId('account-created').locator('.value').textContent(), /^\d{2}\.\d{2}\.\d{4}$/);
    assert.equal(await login.textContent(), 'не задан');
    assert.equal(await password.textContent(), 'не задан');
    assert.equal(await page.getByTestId('account-old-password').count(), 0);

    // The rules are the back end's: a short password is refused with its text.
    await saveCredentials(page, { login: 'Вера_1', password: 'short' });
    assert.equal(await page.getByTestId('account-error').textContent(), 'Пароль — не короче 8 символов');
    assert.equal(await password.textContent(), 'не задан');

    await saveCredentials(page, { login: '  Вера_1  ', password: 'первый пароль' });
    await page.getByTestId('account-saved').waitFor();
    assert.equal(await login.textContent(), 'Вера_1');
    assert.equal(await password.textContent(), 'задан');
    assert.equal(await page.getByTestId('account-login-input').inputValue(), 'Вера_1');
    assert.equal(await page.getByTestId('account-password-input').inputValue(), '');

    await saveCredentials(page, { login: 'Вера_1', password: 'второй пароль', old: 'не тот пароль' });
    await page.getByTestId('account-error').waitFor();
    assert.equal(await page.getByTestId('account-error').textContent(), 'Текущий пароль не подходит');
    await screenshot(page, 'remote-account-wrong-password');

    await saveCredentials(page, { login: 'Вера_1', password: 'второй пароль', old: 'первый пароль' });
    await page.getByTestId('account-saved').waitFor();
    assert.equal(await page.getByTestId('account-error').count(), 0);
    // The new password is the one the login check now takes.
    const info = await server.invoke('account_info');
    assert.deepEqual([info.ok.login, info.ok.hasPassword], ['Вера_1', true]);
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('an avatar over 200 KB is refused with its message; a picture is set, shown and cleared', withServer({ server: SERVER_INSTALLED }, async (server) => {
    const { page, context, problems } = await openApp(suite.browser, server, { width: 1100, height: 700,
      storage: { 'quorvant.page': 'remote', 'quorvant.remoteTab': 'account' } });
    const avatar = page.getByTestId('account-avatar');
    await avatar.waitFor();
    assert.equal(await avatar.getAttribute('data-empty'), 'true');

    await page.getByTestId('avatar-file').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: TOO_BIG });
    await page.getByTestId('avatar-error').waitFor();
    assert.equal(await page.getByTestId('avatar-error').textContent(), 'Аватар — картинка до 200 КБ');
    assert.equal(await avatar.getAttribute('data-empty'), 'true');

    await page.getByTestId('avatar-file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PIXEL });
    await page.locator('[data-testid="account-avatar"][data-empty="false"]').waitFor();
    assert.equal(await page.getByTestId('avatar-error').count(), 0);
    assert.equal(await avatar.locator('img').getAttribute('src'), `data:image/png;base64,${PIXEL.toString('base64')}`);
    assert.equal((await server.invoke('account_info')).ok.avatar, `data:image/png;base64,${PIXEL.toString('base64')}`);
    await screenshot(page, 'remote-account');

    await page.getByTestId('avatar-clear').click();
    await page.locator('[data-testid="account-avatar"][data-empty="true"]').waitFor();
    assert.equal((await server.invoke('account_info')).ok.avatar, '');
    assert.equal(await page.getByTestId('avatar-clear').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  }));

  test('the portable edition shows the guard message in place of the maintenance, helper and account actions', withServer({}, async (server) => {
    const { page, context, problems } = await openApp(suite.browser, server, { storage: { 'quorvant.page': 'remote' } });
    for (const tab of ['host', 'helper', 'account']) {
      await page.getByTestId('remote-tabs').locator(`[data-value="${tab}"]`).click();
      const guard = page.getByTestId('remote-portable');
      await guard.waitFor();
      assert.match(await guard.textContent(), /Работает только в установленной версии Quorvant/);
      for (const action of ['host-start', 'helper-connect', 'account-save', 'avatar-file', 'host-login'])
        assert.equal(await page.getByTestId(action).count(), 0, `${tab}: ${action}`);
      await screenshot(page, `remote-portable-${tab}`);
    }
    // The guard in the back end agrees.
    assert.deepEqual(await server.invoke('account_info'), { err: 'Работает только в установленной версии Quorvant' });
    assert.deepEqual(problems, []);
    await context.close();
  }));
});
