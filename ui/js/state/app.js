// Frame state: the open page, the theme, the activity panel and the notifications.
import { windowOp } from '../api.js';
import { createStore } from '../lib/store.js';

const PAGE_KEY = 'quorvant.page';
const THEME_KEY = 'quorvant.theme';

export const PAGES = ['tweaks', 'security', 'presets', 'profiles', 'journal', 'restore', 'hardware', 'perf', 'disks', 'programs', 'startup', 'drivers', 'image', 'remote', 'settings'];

function savedPage() {
  const page = localStorage.getItem(PAGE_KEY);
  return PAGES.includes(page) ? page : 'tweaks';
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
  if (!PAGES.includes(page)) return;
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
  app.set((s) => ({ toasts: [...s.toasts.slice(-3), { id, severity, text, title, action }] }));
  if (!sticky) setTimeout(() => dismissToast(id), severity === 'error' ? 12000 : 6000);
  return id;
}

export function dismissToast(id) {
  app.set((s) => ({ toasts: s.toasts.filter((x) => x.id !== id) }));
}

export function setActivityOpen(open) {
  app.set({ activityOpen: open });
}
