// Hardware: live sensors with charts, GPU overclocking, fan control and the GPU stress test.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { invoke } from '../api.js';
import { InfoBar, Segmented, Toggle } from '../components/controls.js';
import { InstalledAdds, SensorsView } from '../components/sensors_view.js';
import { OverclockView } from '../components/overclock_view.js';
import { FansView } from '../components/fans_view.js';
import { GpuStressView } from '../components/gpu_stress_view.js';
import { edition, loadInstalledEdition } from '../state/edition.js';
import { PageHeader } from '../components/page_header.js';
import { toast } from '../state/app.js';
import { t } from '../i18n.js';

const TABS = [
  { value: 'sensors', label: 'Датчики' },
  { value: 'overclock', label: 'Разгон' },
  { value: 'fans', label: 'Вентиляторы' },
  { value: 'gpu', label: 'Тест видеокарты' },
];

function DryToggle() {
  const [on, setOn] = useState(false);
  const change = async (value) => {
    setOn(value);
    try {
      await invoke('hw_set_dry', { on: value });
    } catch (error) {
      setOn(!value);
      toast('error', error, t('Режим не переключился'));
    }
  };
  return html`<div class="dry-toggle" title=${t('Программа читает датчики, но ничего не записывает в железо')}>
    <span class="tag">${t('Пробный режим')}</span>
    <${Toggle} checked=${on} onChange=${change} label=${t('Пробный режим')} testid="dry-toggle" />
  </div>`;
}

export function HardwarePage() {
  const [tab, setTab] = useState(localStorage.getItem('quorvant.hwTab') ?? 'sensors');
  const installed = useStore(edition, (s) => s.installed);
  useEffect(loadInstalledEdition, []);
  const choose = (value) => {
    localStorage.setItem('quorvant.hwTab', value);
    setTab(value);
  };
  const VIEWS = { overclock: OverclockView, fans: FansView, gpu: GpuStressView };
  const View = VIEWS[tab] ?? SensorsView;
  return html`<div class="page" data-testid="page-hardware">
    <${PageHeader} title=${t('Железо')} lede=${t('Температуры, частоты и вентиляторы, разгон видеокарты.')}>
      ${installed ? html`<${DryToggle} />` : null}
        <${Segmented} value=${tab} options=${TABS.map((x) => ({ value: x.value, label: t(x.label) }))} onChange=${choose} testid="hw-tabs" />
    <//>
    ${installed === false && (tab === 'overclock' || tab === 'fans')
      ? html`<div data-testid="hw-portable"><${InfoBar} severity="info" title=${t('Только в установленной версии')}>
          ${t('Разгон и управление вентиляторами работают в установленной версии Quorvant.')}<//><${InstalledAdds} /></div>`
      : html`<${View} key=${tab} installed=${installed} />`}
  </div>`;
}
