// Profiles: export the applied tweaks with their options to a file, import a profile and apply it.
import { html, useRef, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { Badge, Button, InfoBar } from '../components/controls.js';
import { PlanEntry } from '../components/plan_entry.js';
import { RestorePrompt } from '../components/restore_prompt.js';
import { reveal } from '../components/run_view.js';
import { CatalogState } from './tweaks.js';
import { sortTweaks } from '../components/tweak_list.js';
import { catalog } from '../state/catalog.js';
import { toast } from '../state/app.js';
import { levelRun, planAction, runPlan } from '../state/presets.js';
import { buildProfile, parseProfile } from '../state/profile.js';
import { t, tf, tweakText } from '../i18n.js';

function optsText(opts) {
  const pairs = Object.entries(opts ?? {});
  return pairs.length ? pairs.map(([k, v]) => `${k}=${v}`).join(', ') : '';
}

function Export({ data, statuses }) {
  const applied = sortTweaks(data.tweaks.filter((tw) => statuses[tw.id] === 'on'));
  const [excluded, setExcluded] = useState(() => new Set());
  const [saved, setSaved] = useState(null);
  const [error, setError] = useState(null);
  const chosen = applied.filter((tw) => !excluded.has(tw.id));
  const flip = (id) => setExcluded((prev) => {
    const next = new Set(prev);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });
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
    <div class="runbar-head">
      <span class="t">${t('Сохранить профиль')}</span>
      <${Button} kind="accent" icon="export" disabled=${!chosen.length} onClick=${save} testid="save-profile">
        ${tf('Сохранить ({n})', { n: chosen.length })}<//>
    </div>
    <div class="section-note" style=${{ marginTop: '6px' }}>${t('В профиль попадают применённые твики с выбранными параметрами. Файл ляжет в «Документы».')}</div>
    ${saved ? html`<${InfoBar} severity="success" title=${t('Профиль сохранён')} testid="profile-saved"
      actions=${html`<${Button} icon="folder" onClick=${() => reveal(saved)}>${t('Показать')}<//>`}><span data-testid="profile-path">${saved}</span><//>` : null}
    ${error ? html`<${InfoBar} severity="error" title=${t('Профиль не сохранён')}>${error}<//>` : null}
    ${applied.length
      ? html`<div class="option-choices">${applied.map((tw) => html`<label class="check" key=${tw.id}>
          <input type="checkbox" checked=${!excluded.has(tw.id)} onChange=${() => flip(tw.id)} />
          <span>${tweakText(tw, 'title')}</span>
        </label>`)}</div>`
      : html`<div class="tag">${t('Пока ни один твик не применён — сохранять нечего.')}</div>`}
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
      toast(record.failed ? 'warning' : 'success', tf('Применено {ok}, с ошибками {failed}, пропущено {skipped}.', record),
        tf('Профиль «{name}»', { name: record.name })));
  };
  return html`<div class="card" data-testid="profile-import">
    <div class="runbar-head">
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
    <div class="page-header">
      <div>
        <h1 class="page-title">${t('Профили')}</h1>
        <p class="page-lede">${t('Перенесите свои настройки на другой компьютер или верните их после переустановки.')}</p>
      </div>
    </div>
    ${run && run.kind === 'profile' ? html`<div class="card runbar" data-testid="profile-run" data-done=${run.done ? 'true' : 'false'}>
      <div class="runbar-head"><span class="t">${run.done
        ? tf('«{name}»: применено {ok}, с ошибками {failed}, пропущено {skipped}', { name: run.name, ...run.record })
        : tf('«{name}»: выполняется…', { name: run.name })}</span>
        ${run.done ? html`<${Badge} kind=${run.record.failed ? 'error' : 'on'}>${run.record.failed ? t('Есть ошибки') : t('Готово')}<//>` : null}
      </div>
    </div>` : null}
    <div class="cards">
      <${Export} data=${data} statuses=${statuses} />
      <${Import} statuses=${statuses} />
    </div>
  </div>`;
}
