// Profiles: export the applied tweaks with their options to a file, import a profile and apply it.
import { html, useRef, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Badge, Button, InfoBar, SearchBox } from '../components/controls.js';
import { PlanEntry } from '../components/plan_entry.js';
import { RestorePrompt } from '../components/restore_prompt.js';
import { reveal } from '../components/run_view.js';
import { CatalogState, matchesQuery } from './tweaks.js';
import { sortTweaks } from '../components/tweak_list.js';
import { catalog, categoryById } from '../state/catalog.js';
import { PageHeader } from '../components/page_header.js';
import { toast } from '../state/app.js';
import { levelRun, planAction, planLossText, planNotice, runPlan, stopPlan } from '../state/presets.js';
import { buildProfile, parseProfile } from '../state/profile.js';
import { t, tf, tweakText } from '../i18n.js';

function optsText(opts) {
  const pairs = Object.entries(opts ?? {});
  return pairs.length ? pairs.map(([k, v]) => `${k}=${v}`).join(', ') : '';
}

// The applied tweaks by category, each category with a box that ticks or unticks all of it.
function ExportChoices({ data, shown, excluded, setExcluded }) {
  const cats = [...new Set(shown.map((tw) => tw.cat))];
  const flip = (ids, on) => setExcluded((prev) => {
    const next = new Set(prev);
    for (const id of ids) {
      if (on) next.delete(id);
      else next.add(id);
    }
    return next;
  });
  return html`<div class="export-groups">${cats.map((cat) => {
    const list = shown.filter((tw) => tw.cat === cat);
    const ids = list.map((tw) => tw.id);
    const chosen = ids.filter((id) => !excluded.has(id)).length;
    const name = categoryById(data, cat)?.name ?? cat;
    return html`<div class="export-group" key=${cat} data-testid="export-group" data-cat=${cat}>
      <label class="check group-title">
        <input type="checkbox" checked=${chosen === ids.length} indeterminate=${chosen > 0 && chosen < ids.length}
          data-testid="export-all" onChange=${(e) => flip(ids, e.currentTarget.checked)} />
        <span>${t(name)} <span class="tag">${tf('выбрано {n} из {m}', { n: chosen, m: ids.length })}</span></span>
      </label>
      <div class="option-choices">${list.map((tw) => html`<label class="check" key=${tw.id}>
        <input type="checkbox" checked=${!excluded.has(tw.id)} data-testid="export-tweak" data-id=${tw.id}
          onChange=${(e) => flip([tw.id], e.currentTarget.checked)} />
        <span>${tweakText(tw, 'title')}</span>
      </label>`)}</div>
    </div>`;
  })}</div>`;
}

function Export({ data, statuses }) {
  const applied = sortTweaks(data.tweaks.filter((tw) => statuses[tw.id] === 'on'));
  const [excluded, setExcluded] = useState(() => new Set());
  const [query, setQuery] = useState('');
  const [saved, setSaved] = useState(null);
  const [error, setError] = useState(null);
  const chosen = applied.filter((tw) => !excluded.has(tw.id));
  const shown = applied.filter((tw) => matchesQuery(tw, query));
  const save = async () => {
    setError(null);
    try {
      const profile = buildProfile(chosen.map((tw) => tw.id), data.version);
      const path = await invoke('save_profile', { content: JSON.stringify(profile, null, 2) });
      setSaved(path);
    } catch (e) {
      setError(e);
    }
  };
  return html`<div class="card" data-testid="profile-export">
    <div class="runbar-head sticky-head">
      <span class="t">${t('Сохранить профиль')}</span>
      ${applied.length ? html`<${SearchBox} value=${query} onInput=${setQuery} placeholder=${t('Найти твик')} testid="export-search" />` : null}
      <${Button} kind="accent" icon="export" disabled=${!chosen.length} onClick=${save} testid="save-profile">
        ${tf('Сохранить ({n})', { n: chosen.length })}<//>
    </div>
    <div class="section-note" style=${{ marginTop: '6px' }}>${t('В профиль попадают применённые твики с выбранными параметрами. Файл ляжет в «Документы».')}</div>
    ${saved ? html`<${InfoBar} severity="success" title=${t('Профиль сохранён')} testid="profile-saved"
      actions=${html`<${Button} icon="folder" onClick=${() => reveal(saved)}>${t('Показать')}<//>`}><span data-testid="profile-path">${saved}</span><//>` : null}
    ${error ? html`<${InfoBar} severity="error" title=${t('Профиль не сохранён')}>${error}<//>` : null}
    ${!applied.length ? html`<div class="tag">${t('Пока ни один твик не применён — сохранять нечего.')}</div>`
      : shown.length ? html`<${ExportChoices} data=${data} shown=${shown} excluded=${excluded} setExcluded=${setExcluded} />`
      : html`<div class="tag">${tf('По запросу «{q}» применённых твиков нет.', { q: query.trim() })}</div>`}
  </div>`;
}

function Import({ statuses }) {
  const input = useRef(null);
  const [loaded, setLoaded] = useState(null); // {name, entries} or {name, error}
  const [prompt, setPrompt] = useState(false);
  const run = useStore(levelRun, (s) => s.run);
  const open = async (e) => {
    const file = e.currentTarget.files?.[0];
    e.currentTarget.value = '';
    if (!file) return;
    const text = await file.text();
    setLoaded({ name: file.name, ...parseProfile(text) });
  };
  const entries = loaded?.entries ?? [];
  const toApply = entries.filter((e) => planAction(e, statuses) === 'apply');
  const start = (restorePoint) => {
    setPrompt(false);
    runPlan({ kind: 'profile', name: loaded.name }, entries, restorePoint).then((record) =>
      toast(...planNotice(record), tf('Профиль «{name}»', { name: record.name })));
  };
  return html`<div class="card" data-testid="profile-import">
    <div class="runbar-head sticky-head">
      <span class="t">${t('Применить профиль')}</span>
      <input type="file" accept=".json,application/json" hidden ref=${input} onChange=${open} data-testid="profile-file" />
      <${Button} icon="import" onClick=${() => input.current.click()} testid="open-profile">${t('Открыть файл…')}<//>
      ${entries.length ? html`<${Button} kind="accent" icon="play" disabled=${!toApply.length || (run && !run.done)}
        onClick=${() => setPrompt(true)} testid="apply-profile">${tf('Применить ({n})', { n: toApply.length })}<//>` : null}
    </div>
    ${loaded?.error ? html`<${InfoBar} severity="error" title=${loaded.name}>${loaded.error}<//>` : null}
    ${loaded && !loaded.error
      ? html`<div class="plan" data-testid="profile-plan">
          <div class="section-note">${tf('«{name}»: твиков в профиле {n}.', { name: loaded.name, n: entries.length })}</div>
          ${entries.length
            ? entries.map((entry) => html`<${PlanEntry} key=${entry.id} entry=${entry} statuses=${statuses} detail=${optsText(entry.opts)} />`)
            : html`<div class="tag">${t('Профиль пуст.')}</div>`}
        </div>`
      : null}
    ${!loaded ? html`<div class="section-note" style=${{ marginTop: '6px' }}>${t('Откройте файл профиля, сохранённый здесь или на другом компьютере, — перед запуском будет видно, что изменится.')}</div>` : null}
    ${prompt ? html`<${RestorePrompt} title=${tf('Применить профиль «{name}»', { name: loaded.name })} count=${toApply.length}
      onStart=${start} onClose=${() => setPrompt(false)} />` : null}
  </div>`;
}

export function ProfilesPage() {
  const { data, statuses } = useStore(catalog);
  const run = useStore(levelRun, (s) => s.run);
  if (!data) return html`<div class="page page-narrow"><${CatalogState} /></div>`;
  return html`<div class="page page-narrow" data-testid="page-profiles">
    <${PageHeader} title=${t('Профили')} lede=${t('Перенесите свои настройки на другой компьютер или верните их после переустановки.')} />
    ${run && run.kind === 'profile' ? html`<div class="card runbar" data-testid="profile-run" data-done=${run.done ? 'true' : 'false'}>
      <div class="runbar-head"><span class="t">${run.done
        ? tf('«{name}»: применено {ok}, с ошибками {failed}, пропущено {skipped}', { name: run.name, ...run.record })
        : tf('«{name}»: выполняется…', { name: run.name })}</span>
        ${run.done ? html`<${Badge} kind=${run.record.failed ? 'error' : 'on'}>${run.record.failed ? t('Есть ошибки') : t('Готово')}<//>` : null}
        ${!run.done ? html`<${Button} icon="stop" disabled=${run.stopping} onClick=${stopPlan} testid="profile-stop">${t('Остановить')}<//>` : null}
      </div>
      ${run.done && planLossText(run.record) ? html`<${InfoBar} severity="warning" testid="profile-loss">${planLossText(run.record)}<//>` : null}
    </div>` : null}
    <div class="cards">
      <${Export} data=${data} statuses=${statuses} />
      <${Import} statuses=${statuses} />
    </div>
  </div>`;
}
