// Line icons in the style of the system's own (24-unit grid, 1.5 stroke, current colour).
import { html } from '../lib/html.js';

const PATHS = {
  tweaks: 'M4 7h9M17 7h3M4 17h3M11 17h9M15 4.5v5M9 14.5v5',
  presets: 'M12 3.5l8.5 4.5-8.5 4.5L3.5 8zM3.5 12.5l8.5 4.5 8.5-4.5M3.5 16.5l8.5 4.5 8.5-4.5',
  profiles: 'M14 3.5H6.5a1 1 0 00-1 1v15a1 1 0 001 1h11a1 1 0 001-1V8zM14 3.5V8h4.5M9 12.5h6M9 16h6',
  journal: 'M3.5 12a8.5 8.5 0 103-6.5M3.5 4v4h4M12 7.5V12l3 2',
  restore: 'M4.5 12a7.5 7.5 0 107.5-7.5 7.5 7.5 0 00-5.8 2.7M6 3.5v3.9h3.9M9.5 9.5h5v5h-5z',
  security: 'M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6zM12 8v5M12 15.8v.2',
  shield: 'M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6z',
  settings: 'M12 9a3 3 0 110 6 3 3 0 010-6zM10.3 3.5h3.4l.5 2.4 1.6.9 2.3-.8 1.7 2.9-1.8 1.6v1.9l1.8 1.6-1.7 2.9-2.3-.8-1.6.9-.5 2.4h-3.4l-.5-2.4-1.6-.9-2.3.8-1.7-2.9 1.8-1.6v-1.9L4.2 8.9l1.7-2.9 2.3.8 1.6-.9z',
  search: 'M10.5 4a6.5 6.5 0 110 13 6.5 6.5 0 010-13zM15.2 15.2L20 20',
  chevronDown: 'M5 9l7 7 7-7',
  chevronRight: 'M9 5l7 7-7 7',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  close: 'M6 6l12 12M18 6L6 18',
  star: 'M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8-5.2-2.8-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z',
  reboot: 'M19.5 12a7.5 7.5 0 11-2.2-5.3M19.5 4.5v4h-4',
  console: 'M3.5 5.5h17v13h-17zM7 10l2.5 2L7 14M11.5 14.5h5',
  folder: 'M3.5 6.5a1 1 0 011-1h5l2 2h8a1 1 0 011 1v9a1 1 0 01-1 1h-15a1 1 0 01-1-1z',
  refresh: 'M19.5 12a7.5 7.5 0 11-2.2-5.3M19.5 4.5v4h-4',
  play: 'M7.5 5v14l11-7z',
  stop: 'M7 7h10v10H7z',
  undo: 'M9 5.5L4.5 10 9 14.5M4.5 10h10a5 5 0 010 10h-3',
  details: 'M5.5 4.5h13v15h-13zM8.5 8.5h7M8.5 12h7M8.5 15.5h4',
  activity: 'M3.5 12.5h4l2.5-6 4 11 2.5-5h4',
  speed: 'M4.2 17.5a8.5 8.5 0 1115.6 0M12 14l4-5.5M12 12.6a1.4 1.4 0 110 2.8 1.4 1.4 0 010-2.8z',
  export: 'M12 15V4M7.5 8.5L12 4l4.5 4.5M4.5 14v5.5h15V14',
  import: 'M12 4v11M7.5 10.5L12 15l4.5-4.5M4.5 14v5.5h15V14',
  trash: 'M4.5 6.5h15M9.5 6.5v-2h5v2M6.5 6.5l1 13h9l1-13M10 10v6M14 10v6',
  remote: 'M3.5 5.5h10v7h-10zM10.5 11.5h10v7h-10zM6.5 15.5h2M15.5 8.5h2',
  globe: 'M12 3.5a8.5 8.5 0 110 17 8.5 8.5 0 010-17zM3.5 12h17M12 3.5c2.5 2.5 3.5 5.5 3.5 8.5s-1 6-3.5 8.5c-2.5-2.5-3.5-5.5-3.5-8.5s1-6 3.5-8.5z',
  theme: 'M12 3.5a8.5 8.5 0 100 17zM12 3.5a8.5 8.5 0 010 17',
  tray: 'M3.5 14.5l2-9h13l2 9v5h-17zM3.5 14.5h5l1 2h5l1-2h5',
  info: 'M12 11v5.5M12 7.6v.2',
  warning: 'M12 8v5M12 15.8v.2',
  plus: 'M12 5v14M5 12h14',
  shieldOff: 'M12 3l7.5 3v5.5c0 4.5-3.2 8.2-7.5 9.5-4.3-1.3-7.5-5-7.5-9.5V6zM5 5l14 14',
  bolt: 'M13 3.5L6 13.5h5.5l-1 7 7-10H12z',
  rocket: 'M14.5 4.5c2.5-1 4.5-1 5-1-.1.6 0 2.6-1 5l-6 6-4-4zM9 10.5l-3.5.5-2 2.5 3.5 1M13.5 15l-.5 3.5-2.5 2-1-3.5M6.5 17.5l-2 2',
  leaf: 'M5 19c0-9 5-14 15-14 0 10-5 15-14 15M5 19l7-7',
  gauge: 'M4 16a8 8 0 1116 0M12 16l3.5-5',
  user: 'M12 4a4 4 0 110 8 4 4 0 010-8zM4.5 20.5c.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6',
  disk: 'M4.5 5.5h15v13h-15zM4.5 14.5h15M16 16.5v.2M13.5 16.5v.2',
  startup: 'M12 3.5v8M7 6.2a7.5 7.5 0 1010 0',
  apps: 'M4.5 4.5h6v6h-6zM13.5 4.5h6v6h-6zM4.5 13.5h6v6h-6zM13.5 16.5h6M16.5 13.5v6',
  chip: 'M7 6.5h10a.5.5 0 01.5.5v10a.5.5 0 01-.5.5H7a.5.5 0 01-.5-.5V7a.5.5 0 01.5-.5zM10 10h4v4h-4zM9.5 3.5v3M14.5 3.5v3M9.5 17.5v3M14.5 17.5v3M3.5 9.5h3M3.5 14.5h3M17.5 9.5h3M17.5 14.5h3',
};

// <Icon name="tweaks" class="..."/>: an unknown name draws nothing.
export function Icon({ name, class: cls = '', title }) {
  const d = PATHS[name];
  if (!d) return null;
  return html`<svg class=${cls} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5"
    stroke-linecap="round" stroke-linejoin="round" aria-hidden=${title ? undefined : 'true'} role=${title ? 'img' : undefined}
    >${title ? html`<title>${title}</title>` : null}<path d=${d} /></svg>`;
}

export function hasIcon(name) {
  return Object.prototype.hasOwnProperty.call(PATHS, name);
}

// The caption glyphs of the title bar, drawn on a 10-unit grid with hairlines.
export function CaptionGlyph({ kind }) {
  const shapes = {
    minimize: html`<path d="M0 5h10" />`,
    maximize: html`<rect x="0.5" y="0.5" width="9" height="9" rx="1" />`,
    restore: html`<path d="M2.5 2.5V1.5a1 1 0 011-1h5a1 1 0 011 1v5a1 1 0 01-1 1h-1" /><rect x="0.5" y="2.5" width="7" height="7" rx="1" />`,
    close: html`<path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />`,
  };
  return html`<svg viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1" aria-hidden="true">${shapes[kind]}</svg>`;
}
