// The catalog: categories, search over titles, descriptions and keywords, filters, tweak cards.
import { html, useEffect, useMemo, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Button, Empty, InfoBar, ProgressRing, SearchBox, Segmented } from '../components/controls.js';
import { TweakList, sortTweaks } from '../components/tweak_list.js';
import { invoke } from '../api.js';
import { PageHeader } from '../components/page_header.js';
import { toast } from '../state/app.js';
import { catalog, categoryById, loadCatalog, refreshSnapshot } from '../state/catalog.js';
import { i18n, t, tf, tweakText } from '../i18n.js';

const ALL = '*';
const POPULAR = '*popular';

// Lower-case words of the query; every one must occur in the tweak's texts.
export function matchesQuery(tweak, query) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = [tweak.id, tweak.title, tweak.desc, tweak.keywords, tweakText(tweak, 'title'), tweakText(tweak, 'desc')]
    .filter((x) => typeof x === 'string')
    .join('\n')
    .toLowerCase();
  return words.every((w) => hay.includes(w));
}

function matchesStatus(status, filter) {
  if (filter === 'on') return status === 'on';
  if (filter === 'off') return status !== 'on';
  return true;
}

export function CatalogState() {
  const { loading, error } = useStore(catalog);
  if (loading) return html`<${Empty} title=${t('Загружаем каталог…')}><${ProgressRing} /><//>`;
  if (error)
    return html`<${InfoBar} severity="error" title=${t('Каталог не загрузился')} testid="catalog-error"
      actions=${html`<${Button} onClick=${loadCatalog}>${t('Повторить')}<//>`}>${error}<//>`;
  return null;
}

function relaunch() {
  invoke('relaunch_as_admin').catch((error) => toast('error', error, t('Перезапуск не удался')));
}

export function TweaksPage() {
  const { data, statuses, refreshing, checking, statusError } = useStore(catalog);
  useStore(i18n, (s) => s.lang);
  const [category, setCategory] = useState(ALL);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState('all');
  useEffect(() => {
    const key = (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        document.querySelector('[data-testid="search"]')?.focus();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

  const main = useMemo(() => sortTweaks((data?.tweaks ?? []).filter((tw) => tw.scope === 'main')), [data]);
  const every = useMemo(() => sortTweaks(data?.tweaks ?? []), [data]);

  if (!data) return html`<div class="page"><${CatalogState} /></div>`;

  const searching = query.trim() !== '';
  const categories = data.categories ?? [];
  const inCategory = (tw) => category === ALL || (category === POPULAR ? tw.popular : tw.cat === category);
  const shown = (searching ? every : main).filter(
    (tw) => (searching || inCategory(tw)) && matchesQuery(tw, query) && matchesStatus(statuses[tw.id], filter),
  );
  const applied = main.filter((tw) => statuses[tw.id] === 'on').length;
  const count = (list) => `${list.filter((tw) => statuses[tw.id] === 'on').length}/${list.length}`;
  const popular = main.filter((tw) => tw.popular);

  // Searching or "all" lists category by category.
  const byCategory = searching || category === ALL;
  const groups = byCategory
    ? [...new Set(shown.map((tw) => tw.cat))].map((id) => ({ cat: categoryById(data, id) ?? { id, name: id, blurb: '' }, tweaks: shown.filter((tw) => tw.cat === id) }))
    : [{ cat: category === POPULAR ? { id: POPULAR, name: 'Популярные', blurb: '' } : categoryById(data, category), tweaks: shown }];

  return html`<div class="page page-split" data-testid="page-tweaks">
    <nav class="cat-pane" aria-label=${t('Категории')} data-testid="categories">
      <div class="pane-title">${t('Категории')}</div>
      <button class=${`cat ${category === ALL && !searching ? 'active' : ''}`} onClick=${() => { setCategory(ALL); setQuery(''); }}>
        <span class="name">${t('Все твики')}</span><span class="n">${count(main)}</span></button>
      ${popular.length ? html`<button class=${`cat ${category === POPULAR && !searching ? 'active' : ''}`}
        onClick=${() => { setCategory(POPULAR); setQuery(''); }}>
        <span class="name">${t('Популярные')}</span><span class="n">${count(popular)}</span></button>` : null}
      ${categories.map((c) => {
        const list = main.filter((tw) => tw.cat === c.id);
        return html`<button key=${c.id} data-cat=${c.id} class=${`cat ${category === c.id && !searching ? 'active' : ''}`}
          onClick=${() => { setCategory(c.id); setQuery(''); }} title=${t(c.blurb)}>
          <span class="name">${t(c.name)}</span><span class="n">${count(list)}</span></button>`;
      })}
    </nav>
    <div class="tweaks-main">
      <${PageHeader} title=${t('Твики')} lede=${html`${tf('Применено {n} из {m}', { n: applied, m: main.length })}
            ${refreshing || checking ? html` · <span class="tag">${t('уточняем состояние…')}</span>` : null}`}>
        <${Button} icon="refresh" onClick=${refreshSnapshot} disabled=${refreshing} testid="refresh-status">${t('Обновить состояние')}<//>
      <//>
      ${statusError ? html`<${InfoBar} severity="warning" title=${t('Состояние твиков неизвестно')} testid="status-error">${statusError}<//>` : null}
      ${data.elevated === false ? html`<${InfoBar} severity="warning" title=${t('Нет прав администратора')} testid="not-elevated"
        actions=${html`<${Button} onClick=${relaunch}>${t('Перезапустить')}<//>`}>
        ${t('Твики, которые меняют общие настройки системы, без них не применятся.')}<//>` : null}
      <div class="toolbar">
        <${SearchBox} value=${query} onInput=${setQuery} placeholder=${t('Найти твик')} testid="search" />
        <${Segmented} value=${filter} onChange=${setFilter} testid="status-filter" options=${[
          { value: 'all', label: t('Все') },
          { value: 'on', label: t('Применённые') },
          { value: 'off', label: t('Не применённые') },
        ]} />
      </div>
      ${!shown.length
        ? html`<${Empty} title=${searching ? t('Ничего не найдено') : t('Здесь пусто')}>
            ${searching ? tf('По запросу «{q}» твиков нет.', { q: query.trim() }) : t('В этом разделе нет твиков под выбранный фильтр.')}<//>`
        : groups.map((g) => html`<section key=${g.cat?.id} class="cat-section" data-testid="cat-section">
            <div class="cat-head">
              <h2 class="cat-title">${t(g.cat?.name ?? '')}</h2>
              ${!byCategory && g.cat?.blurb ? html`<div class="blurb">${t(g.cat.blurb)}</div>` : null}
            </div>
            <${TweakList} tweaks=${g.tweaks} showSections=${!searching} />
          </section>`)}
    </div>
  </div>`;
}
