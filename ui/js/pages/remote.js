// Remote help: help between two copies of the program over the network. Its views: the owner's
// maintenance mode, the helper's side that works on another PC, the local account both sides log
// in with, the network check that tells how well this PC can be reached over the internet, and
// the owner's side of a helper's session. The owner's questions (a helper asking to connect or to
// make a change) open over whichever view is shown.
import { html, useEffect, useState } from '../lib/html.js';
import { useStore } from '../lib/store.js';
import { InfoBar, ProgressBar, Segmented } from '../components/controls.js';
import { NetCheckView } from '../components/net_check_view.js';
import { AccountView } from '../components/account_view.js';
import { HelperView } from '../components/helper_view.js';
import { HostView } from '../components/host_view.js';
import { OwnerQuestions } from '../components/owner_questions.js';
import { OwnerSessionView } from '../components/owner_session_view.js';
import { GUARD_MESSAGE, edition, loadInstalledEdition } from '../state/edition.js';
import { PageHeader } from '../components/page_header.js';
import { t } from '../i18n.js';

const TAB_KEY = 'quorvant.remoteTab';

// `installed`: the view's actions need the installed edition.
const TABS = [
  { value: 'host', label: 'Режим обслуживания', View: HostView, installed: true },
  { value: 'helper', label: 'Помочь другому ПК', View: HelperView, installed: true },
  { value: 'account', label: 'Личный кабинет', View: AccountView, installed: true },
  { value: 'net', label: 'Проверка сети', View: NetCheckView, installed: false },
  { value: 'session', label: 'Сеанс помощи', View: OwnerSessionView, installed: false },
];

function savedTab() {
  const tab = localStorage.getItem(TAB_KEY);
  return TABS.some((x) => x.value === tab) ? tab : TABS[0].value;
}

function TabView({ tab }) {
  const installed = useStore(edition, (s) => s.installed);
  if (tab.installed && installed === null) return html`<${ProgressBar} />`;
  if (tab.installed && !installed) {
    return html`<${InfoBar} severity="info" title=${t('Только в установленной версии')} testid="remote-portable">${t(GUARD_MESSAGE)}<//>`;
  }
  return html`<${tab.View} />`;
}

export function RemotePage() {
  const [tab, setTab] = useState(savedTab);
  useEffect(loadInstalledEdition, []);
  const choose = (value) => {
    localStorage.setItem(TAB_KEY, value);
    setTab(value);
  };
  const current = TABS.find((x) => x.value === tab) ?? TABS[0];
  return html`<div class="page" data-testid="page-remote">
    <${PageHeader} title=${t('Удалённая помощь')} lede=${t('Связь с помощником через интернет или локальную сеть.')} />
    <div class="remote-tabs">
      <${Segmented} value=${current.value} options=${TABS.map((x) => ({ value: x.value, label: t(x.label) }))} onChange=${choose}
        testid="remote-tabs" />
    </div>
    <${TabView} key=${current.value} tab=${current} />
    <${OwnerQuestions} />
  </div>`;
}
