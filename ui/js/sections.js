// The page's one table of sections: the navigation lists them in this order (the last one at
// the foot of the pane) and the frame loads a section's module when it is first opened, so one
// that fails to load shows its error in its own place while the others keep working, and can be
// loaded again once the program is back.
export const SECTIONS = [
  { page: 'tweaks', icon: 'tweaks', label: 'Твики', module: 'tweaks', name: 'TweaksPage' },
  { page: 'security', icon: 'security', label: 'Безопасность', module: 'security', name: 'SecurityPage' },
  { page: 'presets', icon: 'presets', label: 'Пресеты', module: 'presets', name: 'PresetsPage' },
  { page: 'profiles', icon: 'profiles', label: 'Профили', module: 'profiles', name: 'ProfilesPage' },
  { page: 'journal', icon: 'journal', label: 'Журнал', module: 'journal', name: 'JournalPage' },
  { page: 'restore', icon: 'restore', label: 'Восстановление', module: 'restore', name: 'RestorePage' },
  { page: 'hardware', icon: 'chip', label: 'Железо', module: 'hardware', name: 'HardwarePage' },
  { page: 'perf', icon: 'speed', label: 'Производительность', module: 'perf', name: 'PerfPage' },
  { page: 'disks', icon: 'disk', label: 'Диски', module: 'disks', name: 'DisksPage' },
  { page: 'programs', icon: 'apps', label: 'Программы', module: 'programs', name: 'ProgramsPage' },
  { page: 'startup', icon: 'startup', label: 'Автозагрузка', module: 'startup', name: 'StartupPage' },
  { page: 'drivers', icon: 'chip', label: 'Драйверы', module: 'drivers', name: 'DriversPage' },
  { page: 'image', icon: 'disk', label: 'Образ Windows', module: 'image', name: 'ImagePage' },
  { page: 'remote', icon: 'remote', label: 'Удалённая помощь', module: 'remote', name: 'RemotePage' },
  { page: 'settings', icon: 'settings', label: 'Настройки', foot: true, module: 'settings', name: 'SettingsPage' },
];

// The page component of `section`. A module that failed to load stays failed under its own
// address, so another `attempt` asks for it under one of its own.
export function loadSection(section, attempt = 0) {
  const url = new URL(`./pages/${section.module}.js${attempt ? `?attempt=${attempt}` : ''}`, import.meta.url);
  return import(url.href).then((m) => m[section.name]);
}

// The section named `page`, or the first one for a name the table does not hold.
export function sectionOf(page) {
  return SECTIONS.find((s) => s.page === page) ?? SECTIONS[0];
}
