// Parses every .ps1 file under the given folders (or the given files) and fails on any ERROR or
// MISSING node, and on a file with non-ASCII text that lacks the UTF-8 byte-order mark
// (Windows PowerShell 5.1 reads such a file in the ANSI code page).
// Usage: node check.mjs <folder-or-file>...
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { setFlagsFromString } from 'node:v8';
import { Parser, Language } from 'web-tree-sitter';

// The grammar is a 1 MB WebAssembly module: optimising it would cost some 20 s of CPU before the
// process may end, for a check that needs milliseconds of parsing.
setFlagsFromString('--liftoff-only');

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

function collect(path, out) {
  if (statSync(path).isDirectory()) {
    for (const name of readdirSync(path).sort()) collect(join(path, name), out);
  } else if (path.toLowerCase().endsWith('.ps1')) {
    out.push(path);
  }
}

// hasError covers ERROR and MISSING nodes below; only such branches are walked.
function firstProblem(node) {
  if (node.isError || node.isMissing) return node;
  if (!node.hasError) return null;
  for (const child of node.children) {
    const found = firstProblem(child);
    if (found) return found;
  }
  return node;
}

function checkEncoding(bytes) {
  const bom = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
  if (bom) return null;
  return bytes.some((b) => b > 0x7f) ? 'non-ASCII text without the UTF-8 byte-order mark' : null;
}

await Parser.init();
const language = await Language.load(
  join(dirname(require.resolve('tree-sitter-powershell/package.json')), 'tree-sitter-powershell.wasm'));
const parser = new Parser();
parser.setLanguage(language);

const files = [];
for (const arg of process.argv.slice(2)) collect(arg, files);
let failed = 0;
for (const file of files) {
  const bytes = readFileSync(file);
  const encoding = checkEncoding(bytes);
  if (encoding) {
    console.error(`${file}: ${encoding}`);
    failed++;
    continue;
  }
  const text = bytes.toString('utf8').replace(/^\uFEFF/, '');
  const tree = parser.parse(text);
  const bad = firstProblem(tree.rootNode);
  if (bad) {
    const { row, column } = bad.startPosition;
    console.error(`${file}:${row + 1}:${column + 1}: ${bad.isMissing ? 'missing ' + bad.type : 'syntax error'}`);
    failed++;
  }
}
console.log(`${files.length - failed} of ${files.length} PowerShell files parse`);
process.exit(failed ? 1 : 0);
