// Disk health: one card per physical disk with its identity, the verdict and its reasons, the
// figures the disk or Windows gave, and the ATA attribute table on demand.
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { Badge, Button, Empty, InfoBar, ProgressBar } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { GB, bytesOf, num, sizeText, withUnit } from '../lib/format.js';
import { mediaWord } from '../lib/words.js';
import { PageHeader } from '../components/page_header.js';
import { t, tf } from '../i18n.js';

const VERDICTS = {
  good: { kind: 'good', label: 'Исправен' },
  caution: { kind: 'caution', label: 'Внимание' },
  bad: { kind: 'bad', label: 'Неисправен' },
  unknown: { kind: 'unknown', label: 'Нет данных' },
};

// The figures shown when the disk has them, in this order.
const FIGURES = [
  { key: 'life', label: 'Остаток ресурса', show: (v) => `${num(v, 0)} %` },
  { key: 'temp', label: 'Температура', show: (v) => `${num(v, 0)} °C` },
  { key: 'tempMax', label: 'Наибольшая температура', show: (v) => `${num(v, 0)} °C` },
  { key: 'hours', label: 'Наработка', show: (v) => withUnit(v, t('ч')) },
  { key: 'cycles', label: 'Включений', show: (v) => num(v) },
  { key: 'writtenGb', label: 'Записано', show: (v) => withUnit(v, t('ГБ'), 1) },
  { key: 'readGb', label: 'Прочитано', show: (v) => withUnit(v, t('ГБ'), 1) },
  { key: 'unsafeShutdowns', label: 'Аварийные выключения', show: (v) => num(v) },
  { key: 'mediaErrors', label: 'Ошибки носителя', show: (v) => num(v) },
  { key: 'reallocated', label: 'Переназначенные сектора', show: (v) => num(v) },
  { key: 'pending', label: 'Нестабильные сектора', show: (v) => num(v) },
  { key: 'spare', label: 'Резерв ячеек', show: (v, d) => (d.spareThreshold !== null ? `${v} % / ${d.spareThreshold} %` : `${v} %`) },
];

function Figures({ disk }) {
  const present = FIGURES.filter((f) => disk[f.key] !== null && disk[f.key] !== undefined);
  if (!present.length) return html`<div class="section-note">${t('Диск не сообщил никаких показателей.')}</div>`;
  return html`<div class="disk-figures">${present.map((f) => html`<div class="disk-figure" data-testid=${`figure-${f.key}`}>
      <div class="tag">${t(f.label)}</div><div class="value">${f.show(disk[f.key], disk)}</div>
    </div>`)}</div>`;
}

function Attributes({ attrs }) {
  return html`<table class="disk-attrs" data-testid="disk-attrs">
    <thead><tr><th>ID</th><th>${t('Атрибут')}</th><th>${t('Текущее')}</th><th>${t('Худшее')}</th><th>${t('Сырое значение')}</th></tr></thead>
    <tbody>${attrs.map((a) => html`<tr key=${a.id}>
      <td>${a.id}</td><td>${a.name || '—'}</td><td>${a.current}</td><td>${a.worst}</td><td class="raw">${a.raw}</td>
    </tr>`)}</tbody>
  </table>`;
}

function DiskCard({ disk }) {
  const [open, setOpen] = useState(false);
  const verdict = VERDICTS[disk.verdict] ?? VERDICTS.unknown;
  const identity = [disk.letters, sizeText(bytesOf(disk.sizeGb, GB)), disk.bus, t(mediaWord(disk.media) ?? '')].filter(Boolean);
  return html`<div class="card disk-card" data-testid="disk" data-number=${disk.number}>
    <div class="disk-head">
      <span class="disk-icon" aria-hidden="true"><${Icon} name="disk" /></span>
      <div class="text">
        <div class="title">${disk.model || tf('Диск {n}', { n: disk.number })}</div>
        <div class="desc">${identity.join(' · ')}</div>
      </div>
      <span data-testid="verdict" data-verdict=${disk.verdict}><${Badge} kind=${`verdict-${verdict.kind}`}>${t(verdict.label)}<//></span>
    </div>
    ${disk.reasons.length ? html`<ul class="disk-reasons" data-testid="reasons">${disk.reasons.map((r, i) => html`<li key=${i}>${r}</li>`)}</ul>` : null}
    <${Figures} disk=${disk} />
    ${disk.attrs.length ? html`<div class="disk-attrs-toggle">
        <${Button} icon=${open ? 'chevronDown' : 'chevronRight'} onClick=${() => setOpen(!open)} testid="toggle-attrs">
          ${open ? t('Скрыть атрибуты SMART') : tf('Атрибуты SMART ({n})', { n: disk.attrs.length })}<//>
      </div>` : null}
    ${open ? html`<${Attributes} attrs=${disk.attrs} />` : null}
  </div>`;
}

export function DisksPage() {
  const [state, setState] = useState({ loading: true, disks: [] });
  const load = () => {
    setState((s) => ({ ...s, loading: true, error: null }));
    invoke('disk_health')
      .then((disks) => setState({ loading: false, disks }))
      .catch((error) => setState({ loading: false, disks: [], error }));
  };
  useEffect(load, []);
  return html`<div class="page" data-testid="page-disks">
    <${PageHeader} title=${t('Диски')} lede=${t('Состояние физических дисков по данным SMART и Windows.')}>
      <${Button} icon="refresh" onClick=${load} disabled=${state.loading} testid="refresh-disks">${t('Обновить')}<//>
    <//>
    ${state.error ? html`<${InfoBar} severity="error" title=${t('Состояние дисков не получено')} testid="disks-error">${state.error}<//>` : null}
    ${state.loading && !state.disks.length ? html`<div class="card"><${ProgressBar} /></div>`
      : !state.disks.length && !state.error ? html`<${Empty} title=${t('Дисков нет')}>${t('Windows не сообщила ни об одном физическом диске.')}<//>`
      : html`<div class="cards" data-testid="disk-list">${state.disks.map((d) => html`<${DiskCard} key=${d.number} disk=${d} />`)}</div>`}
  </div>`;
}
