import { t } from '../i18n.js';

// Numbers as a Russian reader writes them: a comma before the fraction, a thin space between
// thousands; "—" when there is no number.
const formats = new Map();

export function num(value, digits = 0) {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  if (!formats.has(digits))
    formats.set(digits, new Intl.NumberFormat('ru-RU', { minimumFractionDigits: digits, maximumFractionDigits: digits }));
  return formats.get(digits).format(value);
}

// A number and its unit, or "—".
export function withUnit(value, unit, digits = 0) {
  const text = num(value, digits);
  return text === '—' ? text : `${text} ${unit}`;
}

// Sizes of memory and disks: the page writes every one in decimal units (1 ГБ = 10^9 bytes), as
// the drives' own labels do, with one decimal. The back end's figures come in several units:
// these turn them into bytes.
export const KIB = 1024;
export const MIB = 2 ** 20;
export const GIB = 2 ** 30;
export const GB = 1e9;

const SIZE_UNITS = [[1e9, 'ГБ'], [1e6, 'МБ'], [1e3, 'КБ']];

function sizeUnit(bytes) {
  return SIZE_UNITS.find(([size]) => Math.abs(bytes) >= size) ?? SIZE_UNITS.at(-1);
}

// "25,3 ГБ", "470,2 МБ"; "—" when there is no number.
export function sizeText(bytes) {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—';
  const [size, unit] = sizeUnit(bytes);
  return `${num(bytes / size, 1)} ${t(unit)}`;
}

// "13,7 / 25,3 ГБ": a part and its whole in the whole's unit; "—" when neither is known.
export function sizePair(part, whole) {
  const known = (v) => v !== null && v !== undefined && Number.isFinite(v);
  if (!known(part) && !known(whole)) return '—';
  const [size, unit] = sizeUnit(known(whole) ? whole : part);
  return `${num(known(part) ? part / size : null, 1)} / ${num(known(whole) ? whole / size : null, 1)} ${t(unit)}`;
}

// A figure given in `unit` bytes (MIB, GIB, GB), in bytes; null for no number.
export function bytesOf(value, unit) {
  return typeof value === 'number' && Number.isFinite(value) ? value * unit : null;
}

// "14.12.2026 19:56" for an ISO time text.
export function dateTime(iso) {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return '—';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(when.getDate())}.${two(when.getMonth() + 1)}.${when.getFullYear()} ${two(when.getHours())}:${two(when.getMinutes())}`;
}

// A moment (seconds since 1970) as a chart labels it: "23:15" ('minutes'), "23:15:30"
// ('seconds') or "15.12" ('date'), in local time, 24 hours.
export function clockLabel(seconds, form = 'minutes') {
  const when = new Date(seconds * 1000);
  const two = (n) => String(n).padStart(2, '0');
  if (form === 'date') return `${two(when.getDate())}.${two(when.getMonth() + 1)}`;
  const hm = `${two(when.getHours())}:${two(when.getMinutes())}`;
  return form === 'seconds' ? `${hm}:${two(when.getSeconds())}` : hm;
}

// "14.12.2026 19:56" for a local time text "2026-12-14 19:56:05" (the journal's and the preset
// records' form), "14.12.2026" for a date "2026-12-14"; a text of another form is returned as it is.
export function stamp(text) {
  const s = String(text ?? '');
  const m = /^(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d)|$)/.exec(s);
  if (!m) return s;
  return m[4] === undefined ? `${m[3]}.${m[2]}.${m[1]}` : `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}`;
}

const CYRILLIC = /[\u0400-\u04ff]/;
const LATIN = /[A-Za-z]/;

// An error reply as [sentence, detail]: a Russian sentence that ends in a library's or the
// system's English text ("не удалось скачать: Could not resolve host") keeps that text apart,
// to be shown below the sentence; a text without any Russian has only a detail.
export function splitError(text) {
  const s = String(text ?? '');
  if (!CYRILLIC.test(s)) return LATIN.test(s) ? ['', s] : [s, ''];
  for (let at = s.indexOf(': '); at >= 0; at = s.indexOf(': ', at + 2)) {
    const tail = s.slice(at + 2);
    if (!CYRILLIC.test(tail) && LATIN.test(tail)) return [s.slice(0, at), tail];
  }
  return [s, ''];
}
