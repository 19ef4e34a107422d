// The page's entry: the frame and the page of the chosen section.
import { html, render, useEffect, useState } from './lib/html.js';
import { errorText } from './api.js';
import { InfoBar } from './components/controls.js';
import { useStore } from './lib/store.js';
import { ActivityPanel, Nav, TitleBar, Toasts } from './components/frame.js';
import { app, initTheme, setActivityOpen } from './state/app.js';
import { loadCatalog } from './state/catalog.js';
import { startRunEvents } from './state/runs.js';
import { startJobEvents } from './state/jobs.js';
import { startOwnerBridge } from './state/owner_bridge.js';
import { i18n, savedLanguage, setLanguage, t } from './i18n.js';
import { sectionOf } from './sections.js';

function Section({ page }) {
  const [loaded, setLoaded] = useState({ page: null, Page: null, error: null });
  useEffect(() => {
    let current = true;
    sectionOf(page).load().then(
      (Page) => current && setLoaded({ page, Page, error: null }),
      (error) => current && setLoaded({ page, Page: null, error: errorText(error) }),
    );
    return () => { current = false; };
  }, [page]);
  if (loaded.page !== page) return null;
  if (loaded.error)
    return html`<div class="page"><${InfoBar} severity="error" title=${t('Раздел не загрузился')}>${loaded.error}<//></div>`;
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
