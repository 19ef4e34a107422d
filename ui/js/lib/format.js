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

// "14.12.2026 19:56" for an ISO time text.
export function dateTime(iso) {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return '—';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(when.getDate())}.${two(when.getMonth() + 1)}.${when.getFullYear()} ${two(when.getHours())}:${two(when.getMinutes())}`;
}
