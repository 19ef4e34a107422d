// Performance: the system benchmark and the disk speed test.
import { html, useState } from '../lib/html.js';
import { Segmented } from '../components/controls.js';
import { BenchView } from '../components/bench_view.js';
import { DiskMarkView } from '../components/disk_mark_view.js';
import { t } from '../i18n.js';

const TAB_KEY = 'quorvant.perfTab';

const TABS = [
  { value: 'bench', label: 'Тест системы', View: BenchView },
  { value: 'disk', label: 'Скорость диска', View: DiskMarkView },
];

export function PerfPage() {
  const [tab, setTab] = useState(() => (TABS.some((x) => x.value === localStorage.getItem(TAB_KEY)) ? localStorage.getItem(TAB_KEY) : 'bench'));
  const choose = (value) => {
    localStorage.setItem(TAB_KEY, value);
    setTab(value);
  };
  const { View } = TABS.find((x) => x.value === tab);
  return html`<div class="page" data-testid="page-perf">
    <div class="page-header">
      <div>
        <h1 class="page-title">${t('Производительность')}</h1>
        <p class="page-lede">${t('Тесты процессора, памяти и дисков.')}</p>
      </div>
      <div class="page-actions">
        <${Segmented} value=${tab} options=${TABS.map((x) => ({ value: x.value, label: t(x.label) }))} onChange=${choose} testid="perf-tabs" />
      </div>
    </div>
    <${View} key=${tab} />
  </div>`;
}
