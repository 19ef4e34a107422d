// The machine's own words (English values the system and its tools report) as the page says them
// in Russian. The data keeps the machine's value; a value not listed here is shown as it came.

const FAN_MODES = { Default: 'автоматически', Software: 'программой', Manual: 'вручную', Auto: 'автоматически' };
const MEDIA = { SSD: 'SSD', HDD: 'HDD', SCM: 'SCM', Unspecified: 'тип не указан', Unknown: 'тип неизвестен' };
const LANGUAGES = {
  English: 'Английский', 'English International': 'Английский (международный)', German: 'Немецкий', Russian: 'Русский',
  French: 'Французский', Spanish: 'Испанский', Italian: 'Итальянский', Polish: 'Польский', Ukrainian: 'Украинский',
  Portuguese: 'Португальский', 'Brazilian Portuguese': 'Португальский (Бразилия)', Chinese: 'Китайский', Japanese: 'Японский',
  Korean: 'Корейский', Turkish: 'Турецкий', Czech: 'Чешский', Dutch: 'Нидерландский',
};
const LOCALES = {
  'en-us': 'английский (США)', 'en-gb': 'английский (Великобритания)', 'de-de': 'немецкий', 'ru-ru': 'русский',
  'fr-fr': 'французский', 'es-es': 'испанский', 'it-it': 'итальянский', 'pl-pl': 'польский', 'uk-ua': 'украинский',
  'pt-br': 'португальский (Бразилия)', 'pt-pt': 'португальский', 'zh-cn': 'китайский', 'ja-jp': 'японский',
};
const CLEAN_PHASES = { plan: 'будет удалено', clean: 'удалено' };
const CLEAN_KINDS = { package: 'пакет драйвера', app: 'программа', cache: 'кэш', policy: 'политика' };

const word = (map, value) => (typeof value === 'string' && Object.hasOwn(map, value) ? map[value] : value);

export const fanModeWord = (mode) => word(FAN_MODES, mode);
export const mediaWord = (media) => word(MEDIA, media);
export const languageWord = (name) => word(LANGUAGES, name);
export const localeWord = (code) => word(LOCALES, typeof code === 'string' ? code.toLowerCase() : code);
export const cleanPhaseWord = (phase) => word(CLEAN_PHASES, phase);
export const cleanKindWord = (kind) => word(CLEAN_KINDS, kind);

// A driver's date as "14.03.2024": from "3-14-2024" or "3/14/2024" (month first, as the driver
// store writes it) or "2024-03-14"; another text is shown as it came.
export function driverDate(text) {
  const s = String(text ?? '');
  const two = (n) => String(n).padStart(2, '0');
  let m = /^(\d{1,2})[-/](\d{1,2})[-/](\d{4})$/.exec(s);
  if (m) return `${two(m[2])}.${two(m[1])}.${m[3]}`;
  m = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:$|[ T])/.exec(s);
  if (m) return `${two(m[3])}.${two(m[2])}.${m[1]}`;
  return s;
}
