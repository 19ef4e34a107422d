// Languages: the page speaks Russian; a chosen language loads the catalog's translation file,
// whose "names" also translate the page's own labels and whose "tweaks" translate tweak texts.
// Anything without a translation stays Russian.
import { invoke } from './api.js';
import { createStore } from './lib/store.js';

export const LANGUAGES = [
  { code: 'ru', name: 'Русский' },
  { code: 'en', name: 'English' },
  { code: 'uk', name: 'Українська' },
  { code: 'be', name: 'Беларуская' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'pt', name: 'Português' },
];

const STORAGE_KEY = 'quorvant.lang';

export const i18n = createStore({ lang: 'ru', data: null, missing: null });

function pick(map, key) {
  const value = map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  return typeof value === 'string' && value !== '' ? value : undefined;
}

// The label `ru` in the current language.
export function t(ru) {
  return pick(i18n.get().data?.names, ru) ?? ru;
}

// The label with {name} placeholders filled from `values`.
export function tf(ru, values) {
  return t(ru).replace(/\{(\w+)\}/g, (whole, key) => (key in values ? String(values[key]) : whole));
}

// One text of a tweak ("title", "desc", "why" or "note") in the current language.
export function tweakText(tweak, field) {
  const own = i18n.get().data?.tweaks?.[tweak.id];
  return pick(own, field) ?? tweak[field];
}

// Switches the language; a language without a translation file falls back to Russian.
export async function setLanguage(lang) {
  localStorage.setItem(STORAGE_KEY, lang);
  if (lang === 'ru') {
    i18n.set({ lang, data: null, missing: null });
    document.documentElement.lang = 'ru';
    return;
  }
  let data = null;
  try {
    data = await invoke('load_i18n', { lang });
  } catch {
    data = null;
  }
  if (data && typeof data === 'object' && !Array.isArray(data)) {
    i18n.set({ lang, data, missing: null });
    document.documentElement.lang = lang;
  } else {
    localStorage.setItem(STORAGE_KEY, 'ru');
    i18n.set({ lang: 'ru', data: null, missing: lang });
    document.documentElement.lang = 'ru';
  }
}

let available = null;

// The languages the picker offers: Russian and those whose translation file the catalog has,
// each asked for once.
export function availableLanguages() {
  if (!available) {
    available = Promise.all(LANGUAGES.map((l) => (l.code === 'ru'
      ? true
      : invoke('load_i18n', { lang: l.code }).then((d) => !!d && typeof d === 'object' && !Array.isArray(d), () => false))))
      .then((present) => LANGUAGES.filter((_, i) => present[i]));
  }
  return available;
}

export function savedLanguage() {
  const lang = localStorage.getItem(STORAGE_KEY);
  return LANGUAGES.some((l) => l.code === lang) ? lang : 'ru';
}
