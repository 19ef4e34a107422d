// The owner's half of the remote-help bridge: the helper's request to connect ("service-request"),
// the helper's commands ("service-cmd"), approved one at a time under the "ask" policy and carried
// out in arrival order, and the session's notices ("service-event"). Answers go back through
// service_ui_reply. Everything the helper says about itself is a claim: nothing checked it.
import { invoke, listen } from '../api.js';
import { createStore } from '../lib/store.js';
import { app, dismissToast, go, toast } from './app.js';
import { CHANGING, describeCommand, loadedCatalog, optionChanges, runRemoteCommand } from './remote_commands.js';
import { t, tf } from '../i18n.js';
import { peerSentence } from '../components/peer_text.js';

// The back end waits 90 s for consent: the question closes first, so no late answer is lost.
const CONSENT_OPEN_MS = 85000;
const APPROVAL_WAIT_MS = 60000;
const KEEP_HISTORY = 50;
const RESTORE_PREF_KEY = 'quorvant.remoteRestorePoint';

export const owner = createStore({
  consent: null, // {reqId, peer, until}
  approval: null, // {description, details, until}
  session: null, // {peer, policy: "ask" | "free", wantsPoint, point: null | {ok, text}}
  connected: null, // the helper's peer record while a session runs
  ended: null, // the reason the last session ended
  history: [], // [{description, ok, error}] newest first
});

// "ask" (the default) or "always": whether a session always makes a restore point first.
export function restorePointPreference() {
  return localStorage.getItem(RESTORE_PREF_KEY) === 'always' ? 'always' : 'ask';
}

export function setRestorePointPreference(value) {
  localStorage.setItem(RESTORE_PREF_KEY, value === 'always' ? 'always' : 'ask');
}

const PEER_KEYS = ['login', 'cabinet', 'pc', 'ip', 'path', 'avatar', 'place'];

// The seven texts of the peer record; anything else counts as empty.
function peerOf(raw) {
  const peer = {};
  for (const key of PEER_KEYS) peer[key] = typeof raw?.[key] === 'string' ? raw[key] : '';
  return peer;
}

function reply(reqId, value) {
  invoke('service_ui_reply', { reqId, value }).catch(() => {
    // the back end stopped waiting for this request; nothing is left to answer
  });
}

// A notice that stays while a question waits, with the way to the section that asks it.
function questionNotice(title, text) {
  if (app.get().page === 'remote') return null;
  return toast('warning', text, title, {
    sticky: true,
    action: { label: t('Ответить'), onClick: () => go('remote'), testid: 'owner-question-open' },
  });
}

// ---- consent

let consentTimer = null;
let consentNotice = null;

function closeConsent() {
  clearTimeout(consentTimer);
  if (consentNotice) dismissToast(consentNotice);
  consentNotice = null;
  owner.set({ consent: null });
}

function onRequest(payload) {
  if (!Number.isSafeInteger(payload?.reqId) || payload.reqId < 0) return;
  const earlier = owner.get().consent;
  if (earlier) reply(earlier.reqId, { allow: false });
  closeConsent();
  const peer = peerOf(payload.peer);
  owner.set({ consent: { reqId: payload.reqId, peer, until: Date.now() + CONSENT_OPEN_MS } });
  consentTimer = setTimeout(() => {
    // unanswered: the back end's own wait runs out and refuses the helper
    if (owner.get().consent?.reqId === payload.reqId) closeConsent();
  }, CONSENT_OPEN_MS);
  consentNotice = questionNotice(t('Помощник просит подключиться'),
    peer.login ? peerSentence('{login} ждёт вашего разрешения.', { login: peer.login }) : tf('{login} ждёт вашего разрешения.', { login: t('Помощник') }));
}

// The owner's answer; allowing fixes the access policy and the restore point for this session.
export function answerConsent(allow, { policy = 'ask', restorePoint = true } = {}) {
  const consent = owner.get().consent;
  if (!consent) return;
  closeConsent();
  if (allow) {
    const wantsPoint = restorePointPreference() === 'always' || restorePoint === true;
    owner.set({ session: { peer: consent.peer, policy: policy === 'free' ? 'free' : 'ask', wantsPoint, point: null } });
  }
  reply(consent.reqId, { allow: allow === true });
}

// ---- approval

let approvalDone = null;
let approvalTimer = null;
let approvalNotice = null;

function askApproval(description, details) {
  return new Promise((resolve) => {
    approvalDone = resolve;
    owner.set({ approval: { description, details, until: Date.now() + APPROVAL_WAIT_MS } });
    approvalTimer = setTimeout(() => answerApproval(false), APPROVAL_WAIT_MS);
    approvalNotice = questionNotice(t('Помощник просит разрешения'), description);
  });
}

// The owner's answer to the change on screen; no answer within 60 s is a refusal.
export function answerApproval(allow) {
  const done = approvalDone;
  if (!done) return;
  approvalDone = null;
  clearTimeout(approvalTimer);
  if (approvalNotice) dismissToast(approvalNotice);
  approvalNotice = null;
  owner.set({ approval: null });
  done(allow === true);
}

// ---- commands

// A session the page did not see start (the page was reloaded meanwhile) gets the defaults.
function currentSession() {
  let session = owner.get().session;
  if (!session) {
    session = { peer: null, policy: 'ask', wantsPoint: restorePointPreference() === 'always', point: null };
    owner.set({ session });
  }
  return session;
}

function setPoint(point) {
  owner.set((s) => ({ session: { ...s.session, point } }));
}

// Once per session, before the first change: a failed point is shown and the change goes ahead.
async function ensureRestorePoint() {
  const session = currentSession();
  if (!session.wantsPoint || session.point) return session.point?.ok ? session.point.text : null;
  setPoint({ ok: null, text: t('Создаём точку восстановления…') });
  try {
    const message = await invoke('create_restore_point');
    const text = typeof message === 'string' ? message : t('Точка восстановления создана');
    setPoint({ ok: true, text });
    return text;
  } catch (error) {
    setPoint({ ok: false, text: String(error) });
    toast('warning', String(error), t('Точка восстановления перед изменениями помощника не создана'));
    return null;
  }
}

async function carryOut(cmd, args) {
  await loadedCatalog();  // the description names tweaks by their titles
  const description = describeCommand(cmd, args);
  let restorePoint = null;
  if (CHANGING.includes(cmd)) {
    if (currentSession().policy !== 'free' && !(await askApproval(description, cmd === 'options' ? optionChanges(args) : [])))
      return { ok: false, error: `Владелец ПК не разрешил: ${description}` };
    restorePoint = await ensureRestorePoint();
  }
  return runRemoteCommand(cmd, args, restorePoint);
}

async function onCommand(payload) {
  if (!Number.isSafeInteger(payload?.reqId) || payload.reqId < 0) return;
  const cmd = typeof payload.cmd === 'string' ? payload.cmd : '';
  const answer = await carryOut(cmd, payload.args ?? null);
  reply(payload.reqId, answer);
  if (cmd !== 'ping' && cmd !== 'status') {
    const entry = { description: describeCommand(cmd, payload.args), ok: answer.ok, error: answer.ok ? null : answer.error };
    owner.set((s) => ({ history: [entry, ...s.history].slice(0, KEEP_HISTORY) }));
  }
}

// Commands are carried out strictly one after another, in the order they came.
let queue = Promise.resolve();

// ---- notices

function onServiceEvent(payload) {
  if (payload?.kind === 'connected') {
    const peer = peerOf(payload.peer);
    owner.set({ connected: peer, ended: null });
    toast('info', peerSentence('Назвался «{login}», адрес {ip}.', { login: peer.login }, { ip: peer.ip }), t('Помощник подключился'));
  } else if (payload?.kind === 'disconnected') {
    const reason = typeof payload.reason === 'string' ? payload.reason : '';
    owner.set({ connected: null, ended: reason });
    toast('info', reason, t('Сеанс помощи закончился'));
  }
}

// Starts listening for the bridge's events; returns the function that stops.
export function startOwnerBridge() {
  const stops = [
    listen('service-request', onRequest),
    listen('service-cmd', (payload) => {
      queue = queue.then(() => onCommand(payload)).catch(() => {});
    }),
    listen('service-event', onServiceEvent),
  ];
  return () => stops.forEach((stop) => stop());
}
