// What the page does with a helper's command: each allowed command runs through the page's
// ordinary commands, and its result or error text goes back to the helper word for word.
import { invoke } from '../api.js';
import { buildMismatch, catalog, checkStatus, loadCatalog, tweakById } from './catalog.js';
import { initialValues, optionDefs, rememberValues, toOpts } from './options.js';
import { levelRun, loadHistory, presetLevels, runLevel } from './presets.js';
import { runTweak, waitRun } from './runs.js';
import { t, tf, tweakText } from '../i18n.js';

// The commands that change this PC: under the "ask" policy each one is put to the owner first.
export const CHANGING = ['tweak', 'tweaks', 'options', 'level', 'level_undo'];

const NO_TWEAK = 'Нет такого твика';
const WRONG_WINDOWS = 'Твик не подходит к Windows на этом ПК';
const NOT_ADMIN = 'Quorvant на этом ПК открыта без прав администратора';
const NO_REVERT = 'У этого твика нет отката';
const NONE_APPLICABLE = 'Ни один из выбранных твиков нельзя применить на этом ПК';
const NO_OPTION = 'У твика нет такой настройки';
const BAD_OPTION_VALUE = 'Недопустимое значение настройки {key}';
const NO_LEVEL = 'Нет такого уровня';
const LEVEL_RUNNING = 'Быстрая настройка уже идёт';
const NO_RUN = 'Нет такого запуска';
const NOT_ALLOWED = 'Команда не разрешена';

// The page has no program modes yet: every tweak is open in "standard".
const MODE = 'standard';

const text = (value) => (typeof value === 'string' ? value : '');
const argsOf = (args) => (args && typeof args === 'object' && !Array.isArray(args) ? args : {});

// What the owner is asked to allow, worded as the maintenance log words it, with the tweak's
// title in place of its id where the catalog knows the tweak.
export function describeCommand(cmd, rawArgs) {
  const args = argsOf(rawArgs);
  const verb = args.action === 'apply' ? 'Включил' : 'Выключил';
  const name = (id) => {
    const tweak = tweakById(String(id));
    return tweak ? `«${tweakText(tweak, 'title')}»` : String(id);
  };
  switch (cmd) {
    case 'tweak':
      return `${verb} твик ${name(text(args.id))}`;
    case 'tweaks': {
      const ids = Array.isArray(args.ids) ? args.ids : [];
      return `${verb} твики (${ids.length}): ${ids.map(name).join(', ')}`;
    }
    case 'level':
      return `Запустил уровень ${text(args.level)}`;
    case 'options':
      return `Изменил настройки твика ${name(text(args.id))}`;
    case 'level_undo':
      return `Откатил уровень от ${text(args.ts)}`;
    case 'measure':
      return 'Запросил замер системы';
    default:
      return String(cmd ?? '');
  }
}

// The option values an `options` command would store, as "key = value" lines.
export function optionChanges(rawArgs) {
  const values = argsOf(argsOf(rawArgs).values);
  return Object.entries(values).map(([key, value]) => `${key} = ${String(value)}`);
}

const ok = (result) => ({ ok: true, result });
const fail = (error) => ({ ok: false, error });

// The loaded catalog: waits for a load under way, or starts one when there is none.
export async function loadedCatalog() {
  const state = catalog.get();
  if (state.loading) {
    await new Promise((resolve) => {
      const stop = catalog.subscribe((s) => {
        if (!s.loading) {
          stop();
          resolve();
        }
      });
    });
  } else if (!state.data) {
    await loadCatalog();
  }
  return catalog.get().data;
}

// Why a tweak cannot be touched from afar, or null; `build` is this PC's Windows build.
function tweakRefusal(tweak, build) {
  if (!tweak) return NO_TWEAK;
  if (buildMismatch(tweak, build)) return WRONG_WINDOWS;
  return null;
}

// The option texts a run passes, from the values remembered for the tweak.
function runOpts(tweak) {
  return optionDefs(tweak).length ? toOpts(tweak, initialValues(tweak)) : null;
}

async function status() {
  const data = await loadedCatalog();
  await checkStatus();
  await loadHistory();
  const options = {};
  for (const tweak of data?.tweaks ?? []) {
    const opts = runOpts(tweak);
    if (opts) options[tweak.id] = opts;
  }
  return ok({
    version: data?.version ?? null,
    build: data?.build ?? null,
    mode: MODE,
    elevated: data?.elevated === true,
    statuses: catalog.get().statuses,
    levels: presetLevels(data).map((l) => ({ id: l.id ?? null, level: l.level, name: l.name ?? '' })),
    presetRuns: levelRecords().map((r) => ({ ts: r.started, levelName: r.name ?? '', applied: r.ok ?? 0 })),
    options,
  });
}

// The stored quick-setup runs (profile runs are not levels).
function levelRecords() {
  const history = levelRun.get().history ?? [];
  return history.filter((r) => r && typeof r === 'object' && r.kind === 'level' && typeof r.started === 'string');
}

async function tweak(args) {
  const data = await loadedCatalog();
  const id = text(args.id);
  const found = tweakById(id);
  const refusal = tweakRefusal(found, data?.build);
  if (refusal) return fail(refusal);
  if (data?.elevated !== true) return fail(NOT_ADMIN);
  const action = args.action === 'revert' ? 'revert' : 'apply';
  if (action === 'revert' && !found.hasRevert) return fail(NO_REVERT);
  await runTweak(id, action, runOpts(found), tf('Обслуживание: {t}', { t: tweakText(found, 'title') }));
  return ok({ queued: true });
}

async function tweaks(args) {
  const data = await loadedCatalog();
  if (data?.elevated !== true) return fail(NOT_ADMIN);
  const action = args.action === 'revert' ? 'revert' : 'apply';
  const ids = Array.isArray(args.ids) ? args.ids.map(String) : [];
  const fit = ids.filter((id) => {
    const found = tweakById(id);
    return !tweakRefusal(found, data?.build) && (action === 'apply' || found.hasRevert);
  });
  if (!fit.length) return fail(NONE_APPLICABLE);
  const title = tf('Обслуживание: выбранные твики ({n})', { n: fit.length });
  let queued = 0;
  for (const id of fit) {
    try {
      await runTweak(id, action, runOpts(tweakById(id)), title);
      queued += 1;
    } catch {
      // counted as skipped: the back end refused this one run
    }
  }
  if (!queued) return fail(NONE_APPLICABLE);
  return ok({ queued, skipped: ids.length - queued });
}

// An option's page value from the text the helper sent, or undefined when the text does not fit.
function valueFromText(def, value) {
  const choices = Array.isArray(def.choices) ? def.choices.filter((c) => c && typeof c.id === 'string').map((c) => c.id) : [];
  switch (def.type) {
    case 'choice':
      return choices.includes(value) ? value : undefined;
    case 'multi': {
      const list = value === '' ? [] : value.split(',');
      return list.every((x) => choices.includes(x)) ? list : undefined;
    }
    case 'range': {
      const n = value.trim() === '' ? NaN : Number(value);
      if (!Number.isFinite(n)) return undefined;
      if ((typeof def.min === 'number' && n < def.min) || (typeof def.max === 'number' && n > def.max)) return undefined;
      return n;
    }
    case 'check':
      if (value === '1' || value === 'true') return true;
      if (value === '0' || value === 'false') return false;
      return undefined;
    default:
      return undefined;
  }
}

async function options(args) {
  const data = await loadedCatalog();
  const found = tweakById(text(args.id));
  const refusal = tweakRefusal(found, data?.build);
  if (refusal) return fail(refusal);
  const defs = optionDefs(found);
  const values = initialValues(found);
  for (const [key, raw] of Object.entries(argsOf(args.values))) {
    const def = defs.find((d) => d.id === key);
    if (!def) return fail(NO_OPTION);
    const value = valueFromText(def, String(raw));
    if (value === undefined) return fail(tf(BAD_OPTION_VALUE, { key }));
    values[key] = value;
  }
  rememberValues(found, values);
  return ok({ saved: true });
}

async function level(args, restorePoint) {
  const data = await loadedCatalog();
  const found = presetLevels(data).find((l) => l.id === text(args.level));
  if (!found) return fail(NO_LEVEL);
  const current = levelRun.get().run;
  if (current && !current.done) return fail(LEVEL_RUNNING);
  runLevel(found, restorePoint ?? null).catch(() => {});
  return ok({ started: true });
}

// Reverts what a recorded level run applied, newest change first, one run after another.
async function undoRecord(record) {
  const items = Array.isArray(record.items) ? record.items : [];
  const title = tf('Обслуживание: откат уровня «{name}»', { name: t(String(record.name ?? '')) });
  for (const item of [...items].reverse()) {
    const found = item?.result === 'ok' ? tweakById(String(item.id)) : null;
    if (!found?.hasRevert) continue;
    try {
      await waitRun(await runTweak(found.id, 'revert', runOpts(found), title));
    } catch {
      // the next tweak is still reverted
    }
  }
}

async function levelUndo(args) {
  await loadedCatalog();
  await loadHistory();
  const record = levelRecords().find((r) => r.started === text(args.ts));
  if (!record) return fail(NO_RUN);
  undoRecord(record).catch(() => {});
  return ok({ started: true });
}

async function measure() {
  try {
    return ok(await invoke('measure_system'));
  } catch (error) {
    return fail(String(error));
  }
}

// Carries out one command; resolves {ok: true, result} or {ok: false, error}. `restorePoint` is
// the message of the point made for this session, which a level run keeps in its record.
export async function runRemoteCommand(cmd, rawArgs, restorePoint) {
  const args = argsOf(rawArgs);
  try {
    switch (cmd) {
      case 'ping':
        return ok({ pong: true });
      case 'status':
        return await status();
      case 'tweak':
        return await tweak(args);
      case 'tweaks':
        return await tweaks(args);
      case 'options':
        return await options(args);
      case 'level':
        return await level(args, restorePoint);
      case 'level_undo':
        return await levelUndo(args);
      case 'measure':
        return await measure();
      default:
        return fail(NOT_ALLOWED);
    }
  } catch (error) {
    return fail(String(error));
  }
}
