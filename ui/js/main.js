// The page's entry: the frame and the page of the chosen section.
import { html, render, useEffect, useState } from './lib/html.js';
import { errorText } from './api.js';
import { Button, InfoBar } from './components/controls.js';
import { useStore } from './lib/store.js';
import { ActivityPanel, Nav, TitleBar, Toasts } from './components/frame.js';
import { app, initTheme, setActivityOpen } from './state/app.js';
import { loadCatalog } from './state/catalog.js';
import { startRunEvents } from './state/runs.js';
import { startJobEvents } from './state/jobs.js';
import { startOwnerBridge } from './state/owner_bridge.js';
import { i18n, savedLanguage, setLanguage, t } from './i18n.js';
import { loadSection, sectionOf } from './sections.js';

function Section({ page }) {
  const [loaded, setLoaded] = useState({ page: null, Page: null, error: null });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    loadSection(sectionOf(page), attempt).then(
      (Page) => current && setLoaded({ page, Page, error: null }),
      (error) => current && setLoaded({ page, Page: null, error: errorText(error) }),
    );
    return () => { current = false; };
  }, [page, attempt]);
  if (loaded.page !== page) return null;
  if (loaded.error) {
    const retry = html`<${Button} testid="section-retry" onClick=${() => setAttempt((n) => n + 1)}>${t('Повторить')}<//>`;
    return html`<div class="page"><${InfoBar} severity="error" title=${t('Раздел не загрузился')} actions=${retry} testid="section-error">
      ${`${t('Нет связи с программой, или файл раздела не прочитан')}: ${loaded.error}`}<//></div>`;
  }
  return html`<${loaded.Page} />`;
}

function App() {
  const { page, activityOpen } = useStore(app);
  const lang = useStore(i18n, (s) => s.lang);
  return html`<div class=${`app ${activityOpen ? 'with-activity' : ''}`} data-lang=${lang}>
    <${TitleBar} />
    <div class="shell">
      <${Nav} />
      <main class="content">
        <div class="content-row">
          <${Section} key=${page} page=${page} />
          ${activityOpen ? html`<${ActivityPanel} />` : null}
        </div>
        <${Toasts} />
      </main>
    </div>
  </div>`;
}

async function boot() {
  initTheme();
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && app.get().activityOpen && !document.querySelector('.smoke')) setActivityOpen(false);
  });
  startRunEvents();
  startJobEvents();
  startOwnerBridge();
  render(html`<${App} />`, document.getElementById('app'));
  const lang = savedLanguage();
  if (lang !== 'ru') await setLanguage(lang);
  await loadCatalog();
}

// The overlay window ("index.html#overlay") belongs to the frame-rate monitor, not to this frame.
if (location.hash === '#overlay') {
  import('./overlay.js').then((m) => m.bootOverlay());
} else {
  boot();
}
