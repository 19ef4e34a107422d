// The page's entry: the frame and the page of the chosen section.
import { html, render } from './lib/html.js';
import { useStore } from './lib/store.js';
import { ActivityPanel, Nav, TitleBar, Toasts } from './components/frame.js';
import { TweaksPage } from './pages/tweaks.js';
import { SecurityPage } from './pages/security.js';
import { PresetsPage } from './pages/presets.js';
import { ProfilesPage } from './pages/profiles.js';
import { JournalPage } from './pages/journal.js';
import { RestorePage } from './pages/restore.js';
import { SettingsPage } from './pages/settings.js';
import { HardwarePage } from './pages/hardware.js';
import { app, initTheme, setActivityOpen } from './state/app.js';
import { loadCatalog } from './state/catalog.js';
import { startRunEvents } from './state/runs.js';
import { i18n, savedLanguage, setLanguage } from './i18n.js';

const PAGES = {
  tweaks: TweaksPage,
  security: SecurityPage,
  presets: PresetsPage,
  profiles: ProfilesPage,
  journal: JournalPage,
  restore: RestorePage,
  hardware: HardwarePage,
  settings: SettingsPage,
};

function App() {
  const { page, activityOpen } = useStore(app);
  const lang = useStore(i18n, (s) => s.lang);
  const Page = PAGES[page] ?? TweaksPage;
  return html`<div class="app" data-lang=${lang}>
    <${TitleBar} />
    <div class="shell">
      <${Nav} />
      <main class="content">
        <${Page} key=${page} />
        ${activityOpen ? html`<${ActivityPanel} />` : null}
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
  render(html`<${App} />`, document.getElementById('app'));
  const lang = savedLanguage();
  if (lang !== 'ru') await setLanguage(lang);
  await loadCatalog();
}

// The overlay window ("index.html#overlay") belongs to the frame-rate monitor, not to this frame.
if (location.hash !== '#overlay') boot();
