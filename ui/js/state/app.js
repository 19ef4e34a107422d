// Frame state: the open page, the theme, the activity panel and the notifications.
import { windowOp } from '../api.js';
import { createStore } from '../lib/store.js';
import { SECTIONS } from '../sections.js';

const PAGE_KEY = 'quorvant.page';
const THEME_KEY = 'quorvant.theme';

// At most this many notifications at once: more would cover the page they report on.
const SHOWN_TOASTS = 2;

const isSection = (page) => SECTIONS.some((s) => s.page === page);

function savedPage() {
  const page = localStorage.getItem(PAGE_KEY);
  return isSection(page) ? page : SECTIONS[0].page;
}

function savedTheme() {
  const theme = localStorage.getItem(THEME_KEY);
  return ['system', 'dark', 'light'].includes(theme) ? theme : 'system';
}

export const app = createStore({
  page: savedPage(),
  theme: savedTheme(),
  activityOpen: false,
  toasts: [],
});

export function go(page) {
  if (!isSection(page)) return;
  localStorage.setItem(PAGE_KEY, page);
  app.set({ page });
}

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');

export function resolvedTheme(theme = app.get().theme) {
  if (theme === 'dark' || theme === 'light') return theme;
  return systemDark.matches ? 'dark' : 'light';
}

function applyTheme() {
  const theme = resolvedTheme();
  document.documentElement.dataset.theme = theme;
  windowOp('setTheme', theme);
}

export function setTheme(theme) {
  localStorage.setItem(THEME_KEY, theme);
  app.set({ theme });
  applyTheme();
}

export function initTheme() {
  applyTheme();
  systemDark.addEventListener('change', () => { if (app.get().theme === 'system') applyTheme(); });
}

let toastSeq = 0;

// Shows a notification; `text` is inserted as text. Errors stay longer than the rest; a `sticky`
// one stays until dismissed; `action` ({label, onClick, testid}) adds a button.
export function toast(severity, text, title, { action = null, sticky = false } = {}) {
  const id = ++toastSeq;
  app.set((s) => ({ toasts: [...s.toasts.slice(1 - SHOWN_TOASTS), { id, severity, text, title, action }] }));
  if (!sticky) setTimeout(() => dismissToast(id), severity === 'error' ? 12000 : 6000);
  return id;
}

export function dismissToast(id) {
  app.set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export function setActivityOpen(open) {
  app.set({ activityOpen: open });
}
