// Shared pieces of the page tests: a page server on a fresh winsim machine, Debian's Chromium
// through playwright-core, command probes and screenshots.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { once } from 'node:events';
import { after, before } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(pathToFileURL(join(here, 'node_modules/playwright-core/index.mjs')).href);

const env = (name, fallback) => process.env[name] || fallback;
export const SERVER = env('QUORVANT_PAGE_SERVER', join(here, '../../build-test/tests/ui/page_server'));
export const SERVER_INSTALLED = env('QUORVANT_PAGE_SERVER_INSTALLED', join(here, '../../build-test/tests/ui/page_server_installed'));
export const UI_DIR = env('QUORVANT_UI_DIR', join(here, '../../ui'));
export const PROGRAM = env('QUORVANT_PROGRAM', join(here, '../../build-test/quorvant'));
export const CHROMIUM = env('QUORVANT_CHROMIUM', '/usr/bin/chromium');
const FULL_FOLDER = join(here, '../support/full-folder');
// Screenshots are for people to look at: taken only when this names a folder for them.
export const SCREENSHOTS = env('QUORVANT_UI_SCREENSHOTS', '');
export const FIXTURE_DATA = join(here, 'fixtures/data');
// How much slower than an idle machine this run may be: QUORVANT_TEST_LOAD, as the C++ tests read it.
const LOAD = Math.min(Math.max(Number(process.env.QUORVANT_TEST_LOAD) || 1, 1), 100);
// The bound of a wait for one thing the page or the server does (an element, a reply, a tool call):
// the C++ tests' minute, since a page test shares the machine with them; the wait ends as soon as
// the thing happens.
export const WAIT_TIMEOUT = 60000 * LOAD;
// The bound of a wait for a job of many tool runs (a driver install, a preset run, a benchmark):
// a busy machine may take minutes.
export const JOB_TIMEOUT = 3 * WAIT_TIMEOUT;

// Puts `program` into the data root (linked when it can be), where it looks for the catalog first.
function placeInDataRoot(program, data) {
  const exe = join(data, basename(program));
  try {
    linkSync(program, exe);
  } catch (e) {
    if (e.code === 'EEXIST') return exe;
    copyFileSync(program, exe);
    chmodSync(exe, 0o755);
  }
  return exe;
}

// A page server with its own machine root, data directory and copy of the fixture data root;
// `prepare(dataRoot)` may change that copy before the server starts; `server` picks the build
// (SERVER_INSTALLED for the installed edition). The server runs from the data root: the
// program's own folder is the first place the catalog is looked for, so the fixture catalog is
// used rather than the one the program carries, unless `shipped` asks for that one (the data
// root then holds no catalog, and the program unpacks its own into the test's folder).
// With `fullData`, the server's data directory is full: it runs through the tests' full-folder script
// (a file system of its own over that folder, filled up), and nothing it writes there fits.
export async function startServer({ prepare, server = SERVER, shipped = false, fullData = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'quorvant-page-'));
  const data = join(root, 'data');
  cpSync(FIXTURE_DATA, data, { recursive: true });
  if (shipped) rmSync(join(data, 'tweaks'), { recursive: true, force: true });
  if (prepare) prepare(data);
  mkdirSync(join(root, 'local'), { recursive: true });
  const exe = placeInDataRoot(server, data);
  const machineEnv = { ...process.env, QUORVANT_MACHINE: join(root, 'machine'), LOCALAPPDATA: join(root, 'local'), QUORVANT_DATA: data };
  let [program, args] = [exe, ['--ui', UI_DIR, '--bridge', join(here, 'test_bridge.js')]];
  if (fullData) {
    const folder = join(root, 'local', 'Quorvant');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'portable'), '');  // no room for the tweak archive: not tried at all
    [program, args] = [FULL_FOLDER, [folder, exe, ...args]];
  }
  const child = spawn(program, args, {
    env: machineEnv,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let buffered = '';
  const port = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`page_server ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const m = buffered.match(/listening (\d+)/);
      if (m) resolve(Number(m[1]));
    });
  });
  const url = `http://127.0.0.1:${port}/`;
  return {
    url,
    root,
    data,
    // The statuses the program's command-line mode reads from the same machine and catalog: {id: status}.
    cliStatuses(ids) {
      const program = placeInDataRoot(PROGRAM, data);
      return JSON.parse(execFileSync(program, ['--check', ids.join(',')], { env: machineEnv }).toString()).statuses;
    },
    // Calls a command the way the page does; resolves {ok} or {err}.
    async invoke(name, args = {}) {
      const response = await fetch(`${url}__test__/invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        body: JSON.stringify(args),
      });
      return response.json();
    },
    // Sends a back-end event to the page as if a subsystem had emitted it.
    async emit(name, payload) {
      const response = await fetch(`${url}__test__/emit/${encodeURIComponent(name)}`, {
        method: 'POST',
        body: JSON.stringify(payload),
      });
      if (!response.ok) throw new Error(`emit ${name}: ${response.status}`);
    },
    async stop() {
      child.kill('SIGKILL');
      await once(child, 'exit').catch(() => {});
      // What the server started on this machine (the sensor companion handing its fans back, a
      // stand-in tool) outlives it and may still write there: it ends before the folder goes.
      await endMachineProcesses(machineEnv.QUORVANT_MACHINE);
      // the removal test's child may still be deleting in there: retry a folder that refills
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Runs `body(server)` against a fresh page server started with `options` (as startServer takes
// them) and stops the server however the body ends; resolves with what the body resolves.
export async function serving(options, body) {
  const server = await startServer(options);
  try {
    return await body(server);
  } finally {
    await server.stop();
  }
}

// A test's function that runs `body` with a page server of its own: `test(name, withServer({}, async (server) => ...))`.
export function withServer(options, body) {
  return () => serving(options, body);
}

// The processes whose environment names `machine` as their machine root.
function machineProcesses(machine) {
  const marker = `QUORVANT_MACHINE=${machine}`;
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) pids.push(Number(entry));
    } catch {
      // gone already, or not ours
    }
  }
  return pids;
}

// Ends every process of `machine` and returns once none is left (a minute at most).
async function endMachineProcesses(machine) {
  const deadline = Date.now() + WAIT_TIMEOUT;
  for (let left = machineProcesses(machine); left.length > 0 && Date.now() < deadline; left = machineProcesses(machine)) {
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The hooks of one describe block whose tests share a browser: `suite.browser` is set once the
// block's earlier before hooks have run and closes after its last test.
export function browserSuite() {
  const suite = { browser: undefined };
  before(async () => {
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
  });
  return suite;
}

// As browserSuite, with one page server for the whole block too, started with `options` as
// startServer takes them (after the block's earlier before hooks) and stopped after the browser.
export function pageSuite(options = {}) {
  const suite = { server: undefined, browser: undefined };
  before(async () => {
    suite.server = await startServer(options);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.stop();
  });
  return suite;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-default-apps',
      '--disable-extensions',
    ],
  });
}

// A page of the app at the window's default size; page errors and CSP violations fail the test.
// `hash` "#overlay" opens the overlay window's page instead of the frame.
export async function openApp(browser, server, { theme = 'dark', width = 1320, height = 920, storage = {}, hash = '' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: theme });
  context.setDefaultTimeout(WAIT_TIMEOUT);
  await context.addInitScript((items) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, { 'quorvant.theme': theme, ...storage });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await page.goto(server.url + hash);
  if (!hash) await page.getByTestId('nav').waitFor();
  await page.evaluate(() => window.__eventsOpen);  // an event pushed from now on is not lost
  return { page, context, problems };
}

// Resolves once the page has run the effects of what it has drawn: they wait for a frame, and a
// test that stops the page's clock stops frames too, so it stops the clock only after this.
export async function effectsRun(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
}

// The Windows tools the program started on the test's machine, oldest first ({tool, commandLine}).
export function toolCalls(server) {
  try {
    return readFileSync(join(server.root, 'machine', 'calls.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

// Waits until a tool call satisfies `match`; resolves with it.
export async function waitForToolCall(server, match, timeout = WAIT_TIMEOUT) {
  const end = Date.now() + timeout;
  for (;;) {
    const call = toolCalls(server).find(match);
    if (call) return call;
    if (Date.now() > end) throw new Error(`no such tool call; calls: ${JSON.stringify(toolCalls(server).slice(-5))}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The host file behind a Windows path of the test's machine (drive X maps to drives/X).
export function hostPath(server, windowsPath) {
  const m = windowsPath.match(/^([A-Za-z]):[\\/](.*)$/);
  if (!m) return windowsPath;
  return join(server.root, 'machine', 'drives', m[1].toUpperCase(), ...m[2].split(/[\\/]/));
}

// The winsim call log of the server's machine: one JSON line per Windows tool started.
export function callLog(server) {
  try {
    return readFileSync(join(server.root, 'machine', 'calls.log'), 'utf8');
  } catch {
    return '';
  }
}

// The call log once it holds `needle` (started tools log as they start), or after 30 s (a busy
// machine may start a run's tool late; the wait ends as soon as it is there).
export async function waitForCall(server, needle) {
  for (let i = 0; i < 1200 && !callLog(server).includes(needle); ++i) await new Promise((r) => setTimeout(r, 25));
  return callLog(server);
}

// Saves a picture of the page as `name`.png when screenshots are asked for; its path, or null.
export async function screenshot(page, name) {
  if (!SCREENSHOTS) return null;
  mkdirSync(SCREENSHOTS, { recursive: true });
  const path = join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path, animations: 'disabled' });
  return path;
}

// Resolves with what `check` (may be async) returns once it is truthy; fails after `timeout` ms
// naming `what`.
export async function until(check, what, timeout = WAIT_TIMEOUT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
