// The security module: its state (installed, compatible, problem) and its tweaks.
import { html, useMemo } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { Badge, Button, Empty, InfoBar } from '../components/controls.js';
import { Icon } from '../components/icons.js';
import { TweakList, sortTweaks } from '../components/tweak_list.js';
import { reveal } from '../components/run_view.js';
import { CatalogState } from './tweaks.js';
import { catalog, securityModule } from '../state/catalog.js';
import { PageHeader } from '../components/page_header.js';
import { t, tf } from '../i18n.js';

export function SecurityPage() {
  const data = useStore(catalog, (s) => s.data);
  const statuses = useStore(catalog, (s) => s.statuses);
  const tweaks = useMemo(() => sortTweaks((data?.tweaks ?? []).filter((tw) => tw.scope === 'security')), [data]);
  if (!data) return html`<div class="page page-narrow"><${CatalogState} /></div>`;
  const module = securityModule(data);
  if (!module) return html`<div class="page page-narrow"><${Empty} title=${t('Модуль безопасности недоступен')} /></div>`;
  const applied = tweaks.filter((tw) => statuses[tw.id] === 'on').length;

  return html`<div class="page page-narrow" data-testid="page-security">
    <${PageHeader} title=${t('Безопасность')} lede=${t(module.blurb)} />
    <div class="card card-row" data-testid="module-card">
      <${Icon} name="security" class="icon" />
      <div class="text">
        <div class="title">${t(module.name)}</div>
        ${module.version ? html`<div class="desc">${tf('версия {v}', { v: module.version })}</div>` : null}
      </div>
      <div class="end">
        <span data-testid="module-installed">${module.installed
          ? html`<${Badge} kind="on">${t('Установлен')}<//>`
          : html`<${Badge}>${t('Не установлен')}<//>`}</span>
        ${module.installed
          ? html`<span data-testid="module-compatible">${module.compatible
              ? html`<${Badge} kind="on">${t('Совместим')}<//>`
              : html`<${Badge} kind="error">${t('Несовместим')}<//>`}</span>`
          : null}
        ${module.installed ? html`<${Button} icon="folder" title=${module.path} onClick=${() => reveal(module.path)}>${t('Папка модуля')}<//>` : null}
      </div>
    </div>
    ${module.problem ? html`<${InfoBar} severity="error" title=${t('Модуль не используется')} testid="module-problem">${module.problem}<//>` : null}
    ${!module.installed
      ? html`<${Empty} title=${t('Модуль безопасности не установлен')}>
          ${t('Твики Защитника, SmartScreen, UAC и Центра безопасности появятся здесь, когда модуль будет в папке программы.')}<//>`
      : null}
    ${module.compatible && tweaks.length
      ? html`<div class="section-title">${tf('Твики модуля · применено {n} из {m}', { n: applied, m: tweaks.length })}</div>
          ${(module.categories.length ? module.categories : [{ id: null }]).map((c) => {
            const list = c.id === null ? tweaks : tweaks.filter((tw) => tw.cat === c.id);
            if (!list.length) return null;
            return html`<section key=${c.id ?? '-'}>
              ${c.name ? html`<div class="group-title">${t(c.name)}${c.blurb ? html`<span class="blurb">${t(c.blurb)}</span>` : null}</div>` : null}
              <${TweakList} tweaks=${list} />
            </section>`;
          })}
          ${(() => {
            const other = tweaks.filter((tw) => module.categories.length && !module.categories.some((c) => c.id === tw.cat));
            return other.length ? html`<${TweakList} tweaks=${other} />` : null;
          })()}`
      : null}
    ${module.compatible && !tweaks.length ? html`<${Empty} title=${t('В модуле нет твиков')} />` : null}
  </div>`;
}
