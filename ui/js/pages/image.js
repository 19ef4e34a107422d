// Windows image: download an installation ISO, build a customised one, and write an ISO to a USB
// stick. A finished download goes on to the builder or the writer, a built image to the writer;
// the write asks first and checks the stick again.
import { GB, GIB, num } from '../lib/format.js';
import { html, useEffect, useState } from '../lib/html.js';
import { invoke } from '../api.js';
import { useStore } from '../lib/store.js';
import { Button, ConfirmDialog, InfoBar, ProgressRing, Select } from '../components/controls.js';
import { BuilderCard } from '../components/image_builder.js';
import { PageHeader } from '../components/page_header.js';
import { JobView } from '../components/job_view.js';
import { choose } from '../components/pick_path.js';
import { reveal } from '../components/run_view.js';
import { jobStore, startJob } from '../state/jobs.js';
import { languageWord } from '../lib/words.js';
import { t, tf } from '../i18n.js';

export const ISO_FILTER = 'Образ ISO|*.iso';

// The USB list gives sizes in binary units (GiB); the page says gigabytes of 10^9 bytes
// everywhere, as the disks section and the stick's own label do (the texts carry the unit).
export function gb(gib) {
  return num((gib ?? 0) * GIB / GB, 1);
}

// The chosen file, or what takes its place when none is chosen.
function PathLine({ path, empty, testid }) {
  return html`<div class="desc selectable image-path" data-testid=${testid}>${path || empty}</div>`;
}

function IsoCard({ onHandOff }) {
  const job = useStore(jobStore('iso'));
  const [version, setVersion] = useState('11');
  const [langs, setLangs] = useState({ loading: true });
  const [lang, setLang] = useState('');
  const [out, setOut] = useState('');
  useEffect(() => {
    let current = true;
    setLangs({ loading: true });
    invoke('iso_langs', { version }).then((list) => {
      if (!current) return;
      setLangs({ list });
      setLang((l) => (list.includes(l) ? l : list.includes('Russian') ? 'Russian' : list[0] ?? ''));
    }, (error) => current && setLangs({ error }));
    return () => { current = false; };
  }, [version]);
  const running = job.state === 'running';
  const pickOut = async () => {
    const path = await choose('save', ISO_FILTER);
    if (path) setOut(path);
  };
  const start = () => startJob('iso', 'iso_download', { version, lang, out }).catch(() => {});
  const done = job.state === 'done' ? job.result?.text : '';
  return html`<div class="card" data-testid="iso-card">
    <div class="title">${t('Скачать Windows')}</div>
    <div class="desc">${t('Чистый установочный образ с сервера Microsoft.')}</div>
    <div class="runbar-head">
      <${Select} value=${version} label=${t('Версия')} testid="iso-version" onChange=${setVersion}
        options=${[{ value: '11', label: 'Windows 11' }, { value: '10', label: 'Windows 10' }]} />
      ${langs.list
        ? html`<${Select} value=${lang} label=${t('Язык')} testid="iso-lang" onChange=${setLang}
            options=${langs.list.map((l) => ({ value: l, label: t(languageWord(l)) }))} />`
        : null}
      ${langs.loading ? html`<${ProgressRing} />` : null}
    </div>
    ${langs.error ? html`<${InfoBar} severity="error" title=${t('Список языков не получен')}>${langs.error}<//>` : null}
    <${PathLine} path=${out} empty=${t('Сохранить в папку «Загрузки»')} testid="iso-out" />
    <div class="runbar-head">
      <${Button} disabled=${running} testid="iso-pick-out" onClick=${pickOut}>${t('Сохранить как…')}<//>
      ${out ? html`<${Button} kind="subtle" disabled=${running} onClick=${() => setOut('')}>${t('В «Загрузки»')}<//>` : null}
      <${Button} kind="accent" disabled=${running || !lang} testid="iso-download" onClick=${start}>${t('Скачать')}<//>
    </div>
    <${JobView} kind="iso" title=${t('Загрузка образа')}>
      ${done
        ? html`<div class="runbar-head">
            <${Button} testid="iso-reveal" onClick=${() => reveal(done)}>${t('Показать в папке')}<//>
            <${Button} testid="iso-to-builder" onClick=${() => onHandOff('image-builder', done)}>${t('Собрать свой образ')}<//>
            <${Button} testid="iso-to-usb" onClick=${() => onHandOff('usb', done)}>${t('Записать на флешку')}<//>
          </div>`
        : null}
    <//>
  </div>`;
}

// The stick `chosen` still named by the same number in a fresh list, else the reason it is not.
async function sameStick(chosen) {
  const now = await invoke('usb_list');
  const found = now.find((d) => d.number === chosen.number);
  if (!found || found.name !== chosen.name || found.sizeGb !== chosen.sizeGb)
    return { disks: now, error: tf('Флешка «{name}» больше не на месте: список обновлён, выберите её снова.', chosen) };
  return { disks: now };
}

function UsbCard({ iso, setIso }) {
  const job = useStore(jobStore('usb'));
  const [disks, setDisks] = useState({ loading: true });
  const [number, setNumber] = useState(null);
  const [asking, setAsking] = useState(false);
  const [refused, setRefused] = useState(null);
  const load = () => {
    setDisks((d) => ({ ...d, loading: true }));
    return invoke('usb_list').then((list) => {
      setDisks({ list });
      setNumber((n) => (list.some((d) => d.number === n) ? n : list[0]?.number ?? null));
    }, (error) => setDisks({ error }));
  };
  useEffect(() => { load(); }, []);
  const running = job.state === 'running';
  const stick = disks.list?.find((d) => d.number === number);
  const pickIso = async () => {
    const path = await choose('open', ISO_FILTER);
    if (path) setIso(path);
  };
  const write = async () => {
    setAsking(false);
    setRefused(null);
    try {
      const check = await sameStick(stick);
      if (check.error) {
        setDisks({ list: check.disks });
        setRefused(check.error);
        return;
      }
    } catch (error) {
      setRefused(String(error));
      return;
    }
    startJob('usb', 'usb_write', { iso, disk: stick.number }).catch(() => {});
  };
  return html`<div class="card" data-testid="usb-card">
    <div class="title">${t('Загрузочная флешка')}</div>
    <div class="desc">${t('Показаны только съёмные USB-флешки от 7 ГБ; системный диск сюда не попадает.')}</div>
    <div class="runbar-head">
      ${disks.list?.length
        ? html`<${Select} value=${String(number)} label=${t('Флешка')} testid="usb-disk" onChange=${(v) => setNumber(Number(v))}
            options=${disks.list.map((d) => ({ value: String(d.number), label: tf('{name} · {size} ГБ (диск {number})', { ...d, size: gb(d.sizeGb) }) }))} />`
        : null}
      ${disks.list && !disks.list.length ? html`<span class="desc" data-testid="usb-none">${t('Подходящих флешек нет.')}</span>` : null}
      ${disks.loading ? html`<${ProgressRing} />` : null}
      <${Button} kind="subtle" icon="refresh" disabled=${running} testid="usb-refresh" onClick=${load}>${t('Обновить')}<//>
    </div>
    ${disks.error ? html`<${InfoBar} severity="error" title=${t('Список флешек не получен')}>${disks.error}<//>` : null}
    <${PathLine} path=${iso} empty=${t('Образ не выбран')} testid="usb-iso" />
    <div class="runbar-head">
      <${Button} disabled=${running} testid="usb-pick-iso" onClick=${pickIso}>${t('Выбрать образ…')}<//>
      <${Button} kind="danger" disabled=${running || !stick || !iso} testid="usb-write" onClick=${() => setAsking(true)}>${t('Записать…')}<//>
    </div>
    ${refused ? html`<${InfoBar} severity="error" testid="usb-refused" title=${t('Запись не начата')}>${refused}<//>` : null}
    ${running
      ? html`<${InfoBar} severity="warning" testid="usb-note" title=${t('Запись нельзя остановить')}>${t('Не закрывайте программу и не вынимайте флешку до конца записи.')}<//>`
      : null}
    <${JobView} kind="usb" title=${t('Запись на флешку')} />
    ${asking && stick
      ? html`<${ConfirmDialog} title=${t('Стереть флешку и записать образ?')} danger confirmText=${t('Стереть и записать')}
          onConfirm=${write} onCancel=${() => setAsking(false)} testid="usb-confirm-dialog" confirmTestid="usb-confirm" cancelTestid="usb-confirm-cancel">
          <p>${tf('Всё, что есть на флешке «{name}» ({size} ГБ, диск {number}), будет удалено без возможности восстановления.', { ...stick, size: gb(stick.sizeGb) })}</p>
          <p class="desc selectable">${iso}</p>
        <//>`
      : null}
  </div>`;
}

export function ImagePage() {
  const [usbIso, setUsbIso] = useState('');
  const [source, setSource] = useState('');
  const handOff = (to, path) => {
    if (to === 'usb') setUsbIso(path);
    else setSource(path);
    document.querySelector(`[data-testid="${to === 'usb' ? 'usb-card' : to}"]`)?.scrollIntoView({ block: 'nearest' });
  };
  return html`<div class="page page-stack" data-testid="image-page">
    <${PageHeader} title=${t('Образ Windows')} lede=${t('Скачать установочный образ, собрать свой и записать его на флешку.')} />
    <${IsoCard} onHandOff=${handOff} />
    <${BuilderCard} source=${source} setSource=${setSource} onHandOff=${handOff} />
    <${UsbCard} iso=${usbIso} setIso=${setUsbIso} />
  </div>`;
}
