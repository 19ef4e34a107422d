// The disk speed test: a fixed drive, the four phases with their progress, the figures or the
// system's error text.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Button, InfoBar, ProgressBar, Select } from './controls.js';
import { GB, bytesOf, num, sizeText } from '../lib/format.js';
import { perf, runDiskMark } from '../state/perf.js';
import { t } from '../i18n.js';

const STAGES = {
  seqWrite: 'Последовательная запись',
  seqRead: 'Последовательное чтение',
  rndRead: 'Случайное чтение 4 КБ',
  rndWrite: 'Случайная запись 4 КБ',
  done: 'Удаление временного файла',
};

function driveLabel(d) {
  return `${d.letter} — ${t('свободно')} ${sizeText(bytesOf(d.freeGb, GB))} ${t('из')} ${sizeText(bytesOf(d.totalGb, GB))}`;
}

function Figure({ label, mbs, iops, testid }) {
  return html`<div class="stat card" data-testid=${testid}>
    <div class="tag">${label}</div>
    <div class="stat-value small">${num(mbs, 1)} <span class="unit">${t('МБ/с')}</span></div>
    ${iops !== undefined ? html`<div class="section-note">${num(iops, 0)} IOPS</div>` : null}
  </div>`;
}

function Result({ result }) {
  return html`<div class="stats" data-testid="disk-result">
    <${Figure} label=${t('Последовательное чтение')} mbs=${result.seqRead} testid="disk-seqRead" />
    <${Figure} label=${t('Последовательная запись')} mbs=${result.seqWrite} testid="disk-seqWrite" />
    <${Figure} label=${t('Случайное чтение 4 КБ')} mbs=${result.rndRead} iops=${result.rndReadIops} testid="disk-rndRead" />
    <${Figure} label=${t('Случайная запись 4 КБ')} mbs=${result.rndWrite} iops=${result.rndWriteIops} testid="disk-rndWrite" />
  </div>`;
}

export function DiskMarkView() {
  const disk = useStore(perf, (s) => s.disk);
  const [drives, setDrives] = useState(null);
  const [chosen, setChosen] = useState(null);
  useEffect(() => {
    invoke('stress_drives').then((list) => {
      setDrives(list);
      setChosen((c) => c ?? list[0]?.letter ?? null);
    }, () => setDrives([]));
  }, []);
  const shown = disk.drive ?? chosen;
  return html`<div data-testid="disk-view">
    <div class="card perf-run">
      <div class="perf-run-text">
        <div class="sub-title">${t('Скорость диска')}</div>
        <div class="section-note">${t('Файл 1 ГБ в корне диска: последовательные запись и чтение блоками 1 МБ, затем по 5 секунд случайных чтений и записей по 4 КБ, мимо кэша системы.')}</div>
      </div>
      ${drives && drives.length
        ? html`<${Select} value=${chosen} label=${t('Диск')} testid="disk-drive" onChange=${setChosen}
            options=${drives.map((d) => ({ value: d.letter, label: driveLabel(d) }))} />`
        : null}
      <${Button} kind="accent" icon="play" disabled=${disk.running || !chosen} onClick=${() => runDiskMark(chosen)}
        testid="disk-start">${t('Запустить')}<//>
    </div>
    ${drives && !drives.length ? html`<${InfoBar} severity="warning" title=${t('Нет локальных дисков')}>${t('Программа не нашла ни одного несъёмного диска.')}<//>` : null}
    ${disk.running ? html`<div class="card perf-progress" data-testid="disk-progress">
        <div>${shown} · ${disk.stage ? t(STAGES[disk.stage] ?? disk.stage) : t('Подготовка')}</div>
        <${ProgressBar} value=${disk.pct / 100} />
      </div>` : null}
    ${disk.error ? html`<${InfoBar} severity="error" title=${t('Тест диска не удался')} testid="disk-error">${disk.error}<//>` : null}
    ${disk.result ? html`<h2 class="section-title">${t('Результат')} · ${disk.drive}</h2><${Result} result=${disk.result} />` : null}
  </div>`;
}
