// The window frame: the own title bar with caption buttons, the navigation pane, the activity
// panel with the runs, and the notifications.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { windowOp } from '../api.js';
import { Button, InfoBar } from './controls.js';
import { CaptionGlyph, Icon } from './icons.js';
import { RunState, RunView, actionText } from './run_view.js';
import { app, dismissToast, go, setActivityOpen } from '../state/app.js';
import { catalog, tweakById } from '../state/catalog.js';
import { clearFinished, runs } from '../state/runs.js';
import { t, tweakText } from '../i18n.js';
import { SECTIONS } from '../sections.js';

function isMaximized() {
  return window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight;
}

export function TitleBar() {
  const [maximized, setMaximized] = useState(isMaximized());
  const activityOpen = useStore(app, (s) => s.activityOpen);
  const active = useStore(runs, (s) => s.list.filter((r) => r.state !== 'done').length);
  const elevated = useStore(catalog, (s) => s.data?.elevated);
  useEffect(() => {
    const update = () => setMaximized(isMaximized());
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  const drag = (e) => {
    if (e.button === 0 && e.detail === 1 && !e.target.closest('button')) windowOp('startDragging');
  };
  return html`<header class="titlebar" data-testid="titlebar">
    <div class="titlebar-drag" onMouseDown=${drag} onDblClick=${(e) => { if (!e.target.closest('button')) windowOp('toggleMaximize'); }}>
      <img class="titlebar-icon" src="img/icon.svg" alt="" draggable="false" />
      <span class="titlebar-title">Quorvant</span>
      ${elevated === true ? html`<span class="titlebar-subtitle">${t('Администратор')}</span>` : null}
    </div>
    <div class="titlebar-tools">
      <${Button} kind=${`subtle ${activityOpen ? 'on' : ''}`} icon="activity" testid="activity-button"
        title=${t('Запуски')} onClick=${() => setActivityOpen(!activityOpen)}>
        ${t('Запуски')}${active ? html`<span class="badge accent" data-testid="active-runs">${active}</span>` : null}<//>
    </div>
    <div class="caption">
      <button title=${t('Свернуть')} data-testid="minimize" onClick=${() => windowOp('minimize')}><${CaptionGlyph} kind="minimize" /></button>
      <button title=${maximized ? t('Восстановить') : t('Развернуть')} data-testid="maximize"
        onClick=${() => windowOp('toggleMaximize')}><${CaptionGlyph} kind=${maximized ? 'restore' : 'maximize'} /></button>
      <button class="close" title=${t('Закрыть')} data-testid="close" onClick=${() => windowOp('close')}><${CaptionGlyph} kind="close" /></button>
    </div>
  </header>`;
}

function NavItem({ item, current }) {
  return html`<button class=${`nav-item ${current === item.page ? 'active' : ''}`} data-testid=${`nav-${item.page}`}
    aria-current=${current === item.page ? 'page' : undefined} onClick=${() => go(item.page)}>
    <${Icon} name=${item.icon} /><span class="label">${t(item.label)}</span>
  </button>`;
}

export function Nav() {
  const page = useStore(app, (s) => s.page);
  return html`<nav class="nav" aria-label=${t('Разделы')} data-testid="nav">
    <div class="nav-list">${SECTIONS.filter((x) => !x.foot).map((item) => html`<${NavItem} key=${item.page} item=${item} current=${page} />`)}</div>
    <div class="nav-spacer" />
    <div class="nav-list">${SECTIONS.filter((x) => x.foot).map((item) => html`<${NavItem} key=${item.page} item=${item} current=${page} />`)}</div>
  </nav>`;
}

export function ActivityPanel() {
  const list = useStore(runs, (s) => s.list);
  return html`<aside class="activity" data-testid="activity" aria-label=${t('Запуски')}>
    <div class="activity-head">
      <h2>${t('Запуски')}</h2>
      ${list.some((r) => r.state === 'done') ? html`<${Button} kind="subtle" onClick=${clearFinished}>${t('Очистить')}<//>` : null}
      <${Button} kind="subtle icon" icon="close" title=${t('Закрыть')} onClick=${() => setActivityOpen(false)} />
    </div>
    <div class="activity-list">
      ${list.length
        ? list.map((run) => {
            const tweak = tweakById(run.id);
            return html`<div class="run" key=${run.runId} data-testid="run" data-run-id=${run.runId} data-tweak=${run.id}>
              <div class="run-head">
                <span class="t">${run.title ?? (tweak ? tweakText(tweak, 'title') : run.id)}</span>
                <${RunState} run=${run} />
              </div>
              <div class="run-meta"><span>${actionText(run.action)}</span><span>№ ${run.runId}</span></div>
              <${RunView} run=${run} maxLines=${400} compact />
            </div>`;
          })
        : html`<div class="empty">${t('Здесь появятся запуски твиков: очередь, вывод сценариев и результат.')}</div>`}
    </div>
  </aside>`;
}

export function Toasts() {
  const toasts = useStore(app, (s) => s.toasts);
  if (!toasts.length) return null;
  return html`<div class="toast-area" data-testid="toasts">
    ${toasts.map((x) => html`<${InfoBar} key=${x.id} severity=${x.severity} title=${x.title} onClose=${() => dismissToast(x.id)}
      actions=${x.action ? html`<${Button} onClick=${x.action.onClick} testid=${x.action.testid}>${x.action.label}<//>` : null}
      testid="toast">${x.text}<//>`)}
  </div>`;
}
