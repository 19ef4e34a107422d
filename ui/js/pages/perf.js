// Performance: the frame-rate monitor, the system benchmark, the disk speed test, the stress test and the system measurement.
import { html, useState } from '../lib/html.js';
import { Segmented } from '../components/controls.js';
import { BenchView } from '../components/bench_view.js';
import { DiskMarkView } from '../components/disk_mark_view.js';
import { StressView } from '../components/stress_view.js';
import { MeasureView } from '../components/measure_view.js';
import { FpsView } from '../components/fps_view.js';
import { PageHeader } from '../components/page_header.js';
import { t } from '../i18n.js';

const TAB_KEY = 'quorvant.perfTab';

const TABS = [
  { value: 'bench', label: 'Тест системы', View: BenchView },
  { value: 'disk', label: 'Скорость диска', View: DiskMarkView },
  { value: 'stress', label: 'Стресс-тест', View: StressView },
  { value: 'measure', label: 'Замер', View: MeasureView },
  { value: 'fps', label: 'FPS', View: FpsView },
];

export function PerfPage() {
  const [tab, setTab] = useState(() => (TABS.some((x) => x.value === localStorage.getItem(TAB_KEY)) ? localStorage.getItem(TAB_KEY) : 'bench'));
  const choose = (value) => {
    localStorage.setItem(TAB_KEY, value);
    setTab(value);
  };
  const { View } = TABS.find((x) => x.value === tab);
  return html`<div class="page" data-testid="page-perf">
    <${PageHeader} title=${t('Производительность')} lede=${t('Тесты процессора, памяти и дисков, нагрузка и замер системы.')}>
      <${Segmented} value=${tab} options=${TABS.map((x) => ({ value: x.value, label: t(x.label) }))} onChange=${choose} testid="perf-tabs" />
    <//>
    <${View} key=${tab} />
  </div>`;
}
