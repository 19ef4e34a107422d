// The page's one table of sections: the navigation lists them in this order (the last one at
// the foot of the pane) and the frame loads a section's module when it is first opened, so one
// that fails to load shows its error in its own place while the others keep working.
export const SECTIONS = [
  { page: 'tweaks', icon: 'tweaks', label: 'Твики', load: () => import('./pages/tweaks.js').then((m) => m.TweaksPage) },
  { page: 'security', icon: 'security', label: 'Безопасность', load: () => import('./pages/security.js').then((m) => m.SecurityPage) },
  { page: 'presets', icon: 'presets', label: 'Пресеты', load: () => import('./pages/presets.js').then((m) => m.PresetsPage) },
  { page: 'profiles', icon: 'profiles', label: 'Профили', load: () => import('./pages/profiles.js').then((m) => m.ProfilesPage) },
  { page: 'journal', icon: 'journal', label: 'Журнал', load: () => import('./pages/journal.js').then((m) => m.JournalPage) },
  { page: 'restore', icon: 'restore', label: 'Восстановление', load: () => import('./pages/restore.js').then((m) => m.RestorePage) },
  { page: 'hardware', icon: 'chip', label: 'Железо', load: () => import('./pages/hardware.js').then((m) => m.HardwarePage) },
  { page: 'perf', icon: 'speed', label: 'Производительность', load: () => import('./pages/perf.js').then((m) => m.PerfPage) },
  { page: 'disks', icon: 'disk', label: 'Диски', load: () => import('./pages/disks.js').then((m) => m.DisksPage) },
  { page: 'programs', icon: 'apps', label: 'Программы', load: () => import('./pages/programs.js').then((m) => m.ProgramsPage) },
  { page: 'startup', icon: 'startup', label: 'Автозагрузка', load: () => import('./pages/startup.js').then((m) => m.StartupPage) },
  { page: 'drivers', icon: 'chip', label: 'Драйверы', load: () => import('./pages/drivers.js').then((m) => m.DriversPage) },
  { page: 'image', icon: 'disk', label: 'Образ Windows', load: () => import('./pages/image.js').then((m) => m.ImagePage) },
  { page: 'remote', icon: 'remote', label: 'Удалённая помощь', load: () => import('./pages/remote.js').then((m) => m.RemotePage) },
  { page: 'settings', icon: 'settings', label: 'Настройки', foot: true, load: () => import('./pages/settings.js').then((m) => m.SettingsPage) },
];

// The section named `page`, or the first one for a name the table does not hold.
export function sectionOf(page) {
  return SECTIONS.find((s) => s.page === page) ?? SECTIONS[0];
}
