// The page's controls in the system's look: buttons, badges, info bars, toggles, dialogs.
import { html, useEffect, useLayoutEffect, useRef, useState } from '../lib/html.js';
import { Icon } from './icons.js';
import { splitError } from '../lib/format.js';
import { t } from '../i18n.js';

// `isDefault` marks the button a dialog focuses first and presses on Enter. A button whose
// `onClick` answers a promise stays disabled until it settles: a double click starts one job.
export function Button({ kind = '', icon, children, onClick, disabled, title, testid, type = 'button', isDefault }) {
  const [pending, setPending] = useState(false);
  const busy = useRef(false);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  const click = onClick && ((e) => {
    if (busy.current) return;
    const answer = onClick(e);
    if (!answer || typeof answer.then !== 'function') return;
    busy.current = true;
    setPending(true);
    const done = () => {
      busy.current = false;
      if (mounted.current) setPending(false);
    };
    answer.then(done, done);
  });
  const cls = ['btn', kind].filter(Boolean).join(' ');
  return html`<button type=${type} class=${cls} onClick=${click} disabled=${disabled || pending} title=${title}
    data-testid=${testid} data-default=${isDefault ? 'true' : undefined}>${icon ? html`<${Icon} name=${icon} />` : null}${children}</button>`;
}

export function ProgressRing({ title }) {
  return html`<svg class="ring" viewBox="0 0 16 16" role="progressbar" aria-label=${title || t('Выполняется')}>
    <circle cx="8" cy="8" r="6.5" /></svg>`;
}

// A bar from 0 to 1; without `value` it runs indeterminately.
export function ProgressBar({ value }) {
  if (value === undefined || value === null)
    return html`<div class="progress indeterminate" role="progressbar"><i /></div>`;
  const pct = Math.max(0, Math.min(1, value)) * 100;
  return html`<div class="progress" role="progressbar" aria-valuenow=${Math.round(pct)}><i style=${{ width: `${pct}%` }} /></div>`;
}

const STATUS_TEXT = {
  on: 'Применён',
  off: 'Не применён',
  partial: 'Частично',
  unknown: 'Неизвестно',
};

export function statusText(status) {
  return t(STATUS_TEXT[status] ?? STATUS_TEXT.unknown);
}

export function StatusBadge({ status, running }) {
  if (running) return html`<span class="badge running" data-status="running"><${ProgressRing} />${t('Выполняется')}</span>`;
  const s = STATUS_TEXT[status] ? status : 'unknown';
  return html`<span class=${`badge ${s}`} data-status=${s}><span class="dot" />${statusText(s)}</span>`;
}

export function Badge({ kind = '', children, title, testid }) {
  return html`<span class=${`badge ${kind}`} title=${title} data-testid=${testid}>${children}</span>`;
}

const INFO_GLYPH = { info: 'info', success: 'check', warning: 'warning', error: 'close' };

// What a text in the system's words alone failed at: a network failure is said as one.
const NETWORK_FAILURE = /resolve|connect|timed out|timeout|unreachable|network|SSL|TLS|certificate|refused|reset by peer/i;

// An error text as the user reads it: the Russian sentence, and a library's English text below it.
export function ErrorMessage({ text }) {
  const [sentence, detail] = splitError(text);
  if (!detail) return text;
  const said = sentence || t(NETWORK_FAILURE.test(detail) ? 'Нет связи с сервером.' : 'Система сообщила об ошибке.');
  return html`<span>${said}</span><div class="detail" data-testid="error-detail">${detail}</div>`;
}

// severity: info | success | warning | error. Texts from outside go in as children (text nodes);
// an error or warning given as one text is split into its sentence and its technical detail.
export function InfoBar({ severity = 'info', title, children, actions, onClose, testid }) {
  const body = typeof children === 'string' && (severity === 'error' || severity === 'warning')
    ? html`<${ErrorMessage} text=${children} />` : children;
  return html`<div class=${`infobar ${severity}`} role=${severity === 'error' ? 'alert' : 'status'} data-testid=${testid}>
    <span class="glyph"><svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3.5" stroke-linecap="round"
      ><path d=${GLYPH_PATHS[INFO_GLYPH[severity]]} /></svg></span>
    <div class="body selectable">${title ? html`<b>${title}</b>` : null}${body}</div>
    ${actions ? html`<div class="actions">${actions}</div>` : null}
    ${onClose ? html`<button class="btn subtle icon small" onClick=${onClose} title=${t('Закрыть')}><${Icon} name="close" /></button>` : null}
  </div>`;
}
const GLYPH_PATHS = {
  info: 'M12 10.5v7M12 6.2v.3',
  check: 'M6 12.5l4 4 8-9',
  warning: 'M12 6v7.5M12 17.5v.3',
  close: 'M7 7l10 10M17 7L7 17',
};

export function Toggle({ checked, onChange, disabled, label, onText = 'Вкл.', offText = 'Выкл.', testid }) {
  return html`<label class="toggle" data-testid=${testid}>
    <input type="checkbox" role="switch" checked=${checked} disabled=${disabled}
      onChange=${(e) => onChange(e.currentTarget.checked)} aria-label=${label} />
    <span class="track" />
    <span class="state">${checked ? t(onText) : t(offText)}</span>
  </label>`;
}

// A plain text field: a search field would add the engine's own clear button beside ours.
export function SearchBox({ value, onInput, placeholder, testid }) {
  return html`<div class="textbox">
    <input type="text" role="searchbox" value=${value} placeholder=${placeholder} data-testid=${testid}
      onInput=${(e) => onInput(e.currentTarget.value)}
      onKeyDown=${(e) => { if (e.key === 'Escape') onInput(''); }} />
    ${value ? html`<button class="clear" onClick=${() => onInput('')} title=${t('Очистить')}>✕</button>` : null}
    <${Icon} name="search" />
  </div>`;
}

// options: [{value, label}]
export function Segmented({ value, options, onChange, testid, disabled }) {
  return html`<div class="segmented" role="tablist" data-testid=${testid}>
    ${options.map((o) => html`<button role="tab" aria-selected=${o.value === value} class=${o.value === value ? 'on' : ''}
      data-value=${o.value} disabled=${disabled} onClick=${() => onChange(o.value)}>${o.label}</button>`)}
  </div>`;
}

export function Select({ value, options, onChange, label, testid, disabled }) {
  return html`<select class="select" value=${value} aria-label=${label} data-testid=${testid} disabled=${disabled}
    onChange=${(e) => onChange(e.currentTarget.value)}>
    ${options.map((o) => html`<option value=${o.value} selected=${o.value === value}>${o.label}</option>`)}
  </select>`;
}

// A whole number from `min` to `max`; what the user typed outside them is brought back when
// the field is left, so the test runs with what the field shows.
export function NumberField({ label, value, onChange, disabled, testid, min = 0, max = 1e6 }) {
  return html`<label class="stress-switch">${label}
    <input class="number-input" type="number" min=${min} max=${max} step="1" value=${value} disabled=${disabled} data-testid=${testid}
      onInput=${(e) => onChange(e.currentTarget.value)}
      onChange=${(e) => onChange(String(wholeIn(e.currentTarget.value, min, max)))} /></label>`;
}

export function wholeIn(value, min, max) {
  return Math.min(max, Math.max(min, Math.floor(Number(value) || 0)));
}

// The button a dialog starts on: the one marked as default, else its first field, else its
// accent button, else its first enabled one.
function firstFocus(box) {
  return box.querySelector('button[data-default="true"]:not(:disabled)')
    ?? box.querySelector('.dialog-body :is(input, select, textarea):not(:disabled)')
    ?? box.querySelector('button.accent:not(.danger):not(:disabled)')
    ?? box.querySelector('button:not(:disabled)');
}

function defaultButton(box) {
  return box.querySelector('button[data-default="true"]') ?? box.querySelector('button.accent:not(.danger)') ?? box.querySelector('button');
}

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

function focusables(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter((x) => !x.disabled && x.getClientRects().length > 0);
}

// Tab and Shift+Tab move round the dialog's own controls only.
function cycleFocus(box, e) {
  const list = focusables(box);
  if (!list.length) {
    e.preventDefault();
    return;
  }
  const at = list.indexOf(document.activeElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
  e.preventDefault();
  list[next].focus();
}

// Makes everything but `smoke` and its ancestors inert; answers how to undo it. Only what this
// call made inert is given back, so a dialog opened over another leaves the first one as it was.
function inertBehind(smoke) {
  const made = [];
  for (let node = smoke; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling === node || sibling.inert || sibling.tagName === 'SCRIPT') continue;
      sibling.inert = true;
      made.push(sibling);
    }
  }
  return () => { for (const x of made) x.inert = false; };
}

// The dialog on top: the last one in the document.
function isTopmost(box) {
  const all = document.querySelectorAll('.dialog');
  return all[all.length - 1] === box;
}

// A modal dialog: Escape and the smoke close it unless `busy`; Enter anywhere but on a control
// presses the default button, so a dialog that deletes something never deletes on Enter. While
// it is open the page behind is inert and Tab stays inside; on close the opener gets focus back.
export function Dialog({ title, children, footer, onClose, wide, busy, testid }) {
  const box = useRef(null);
  const smoke = useRef(null);
  const latest = useRef({});
  latest.current = { busy, onClose };
  // Before the dialog is painted, so that an Enter or a Tab right after it appears never reaches
  // the page behind: the keys are taken from the first frame on, not after the next paint.
  useLayoutEffect(() => {
    const key = (e) => {
      if (!box.current || !isTopmost(box.current)) return;
      if (e.key === 'Tab') cycleFocus(box.current, e);
      if (e.key === 'Escape' && !latest.current.busy) latest.current.onClose?.();
      if (e.key === 'Enter' && !e.target.closest?.('button, input, select, textarea, a')) {
        e.preventDefault();
        defaultButton(box.current)?.click();
      }
    };
    window.addEventListener('keydown', key);
    const opener = document.activeElement;
    const release = inertBehind(smoke.current);
    firstFocus(box.current)?.focus();
    return () => {
      window.removeEventListener('keydown', key);
      release();
      if (opener?.isConnected && opener !== document.body) opener.focus();
    };
  }, []);
  // A button enabled later (an answer arrived) takes the focus if nothing inside had it.
  useEffect(() => {
    if (box.current && !box.current.contains(document.activeElement)) firstFocus(box.current)?.focus();
  });
  return html`<div class="smoke" ref=${smoke} onMouseDown=${(e) => { if (e.target === e.currentTarget && !busy) onClose?.(); }}>
    <div class=${`dialog ${wide ? 'wide' : ''}`} role="dialog" aria-modal="true" aria-label=${title} ref=${box} data-testid=${testid}>
      <div class="dialog-body"><h2>${title}</h2>${children}</div>
      ${footer ? html`<div class="dialog-foot">${footer}</div>` : null}
    </div>
  </div>`;
}

// A question before something that deletes, turns off or changes the system: the harmless
// button ("Отмена" unless `cancelText` says otherwise) is focused and is what Enter presses;
// the confirming one is styled as destructive when `danger`.
export function ConfirmDialog({ title, children, confirmText, cancelText, danger, onConfirm, onCancel, testid, confirmTestid, cancelTestid }) {
  return html`<${Dialog} title=${title} onClose=${onCancel} testid=${testid}
    footer=${html`<${Button} kind=${danger ? 'danger' : 'accent'} onClick=${onConfirm} testid=${confirmTestid}>${confirmText}<//>
      <${Button} isDefault onClick=${onCancel} testid=${cancelTestid}>${cancelText ?? t('Отмена')}<//>`}>
    ${children}
  <//>`;
}

export function Empty({ title, children }) {
  return html`<div class="empty"><div class="big">${title}</div>${children}</div>`;
}
