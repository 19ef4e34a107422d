// Copies the ES module builds the page imports from node_modules into vendor/.
// There is no bundler: the page loads these files as they are, so the one bare import
// ("preact" inside the hooks module) is rewritten to a relative path here.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(ui, 'node_modules');
const vendor = join(ui, 'vendor');

rmSync(vendor, { recursive: true, force: true });
mkdirSync(join(vendor, 'fonts'), { recursive: true });

const copy = (from, to) => copyFileSync(join(modules, from), join(vendor, to));

copy('preact/dist/preact.module.js', 'preact.js');
copy('htm/dist/htm.module.js', 'htm.js');
// Charts of the hardware page. uPlot formats numbers in navigator.language at load, which throws
// (and so stops the whole page) where that is not a valid language tag, as "C" under a bare
// locale: it takes the default locale instead.
const uplot = readFileSync(join(modules, 'uplot/dist/uPlot.esm.js'), 'utf8');
const safeUplot = uplot.replace('new Intl.NumberFormat(domEnv ? nav.language : \'en-US\')', 'new Intl.NumberFormat()');
if (safeUplot === uplot) throw new Error('vendor: uPlot no longer formats numbers in nav.language; check the rewrite');
writeFileSync(join(vendor, 'uplot.js'), safeUplot);
copy('uplot/dist/uPlot.min.css', 'uplot.css');

const hooks = readFileSync(join(modules, 'preact/hooks/dist/hooks.module.js'), 'utf8');
const rewritten = hooks.replace(/from\s*["']preact["']/g, 'from"./preact.js"');
if (rewritten === hooks) throw new Error('vendor: hooks module no longer imports "preact"; check the rewrite');
writeFileSync(join(vendor, 'hooks.js'), rewritten);

// The interface font, Latin and Cyrillic subsets only (variable weight).
for (const subset of ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'])
  copy(`@fontsource-variable/inter/files/inter-${subset}-wght-normal.woff2`, `fonts/inter-${subset}.woff2`);
