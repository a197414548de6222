// The dashboard's modules import each other without a cycle: views reach
// each other only through actions.js, which app.js fills. A cycle would make
// a module run before what it imports is initialised.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const webJs = path.resolve(import.meta.dirname, '../../web/js');

// The relative module specifiers of a source file: static imports and
// re-exports at the start of a line, and dynamic import('…').
function specifiers(source) {
  const found = [];
  const statement = /^\s*(?:import|export)\s*(?:[\w*${}\s,]+?\sfrom\s*)?['"]([^'"]+)['"]/gm;
  const dynamic = /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;
  for (const re of [statement, dynamic]) for (const m of source.matchAll(re)) found.push(m[1]);
  return found;
}

// Every module reachable from the .js files of `dir`: file -> the files it
// imports. A specifier that names no file is reported as missing.
function importGraph(dir) {
  const graph = new Map();
  const missing = [];
  const pending = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).map((f) => path.join(dir, f));
  while (pending.length) {
    const file = pending.pop();
    if (graph.has(file)) continue;
    const deps = [];
    for (const specifier of specifiers(fs.readFileSync(file, 'utf8'))) {
      if (!specifier.startsWith('.')) continue;
      const target = path.resolve(path.dirname(file), specifier);
      if (!fs.existsSync(target)) {
        missing.push(`${path.relative(dir, file)} imports ${specifier}`);
        continue;
      }
      deps.push(target);
      pending.push(target);
    }
    graph.set(file, deps);
  }
  return { graph, missing };
}

// The first cycle found, as the list of its files with the first repeated
// at the end, or null.
function findCycle(graph) {
  const done = new Set();
  const stack = [];
  const onStack = new Set();
  const visit = (file) => {
    if (onStack.has(file)) return [...stack.slice(stack.indexOf(file)), file];
    if (done.has(file)) return null;
    stack.push(file);
    onStack.add(file);
    for (const dep of graph.get(file) || []) {
      const cycle = visit(dep);
      if (cycle) return cycle;
    }
    stack.pop();
    onStack.delete(file);
    done.add(file);
    return null;
  };
  for (const file of graph.keys()) {
    const cycle = visit(file);
    if (cycle) return cycle;
  }
  return null;
}

function writeModules(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-web-imports-'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

test('the cycle check finds cycles of any length and only those', (t) => {
  const cases = [
    ['no cycle', { 'a.js': "import { b } from './b.js';\nimport './c.js';\n", 'b.js': "import { c } from './c.js';\n", 'c.js': 'export const c = 1;\n' }, null],
    ['a module importing itself', { 'a.js': "import { a } from './a.js';\n" }, ['a.js', 'a.js']],
    ['two views', { 'a.js': "import {\n  b,\n} from './b.js';\n", 'b.js': "export { a } from './a.js';\n" }, ['a.js', 'b.js', 'a.js']],
    ['through a dynamic import', { 'a.js': "import './b.js';\n", 'b.js': "import './c.js';\n", 'c.js': "const m = await import('./a.js');\n" }, ['a.js', 'b.js', 'c.js', 'a.js']],
  ];
  for (const [what, files, want] of cases) {
    const dir = writeModules(files);
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const { graph, missing } = importGraph(dir);
    assert.deepEqual(missing, [], what);
    const cycle = findCycle(graph);
    if (!want) {
      assert.equal(cycle, null, what);
      continue;
    }
    // A cycle may be reported from any of its modules.
    const names = cycle.map((f) => path.basename(f));
    const rotations = want.slice(0, -1).map((_, i) => [...want.slice(i, -1), ...want.slice(0, i), want[i]]);
    assert.ok(rotations.some((r) => JSON.stringify(r) === JSON.stringify(names)), `${what}: ${names.join(' -> ')}`);
  }
});

test('web/js has no import cycle and every import names a file', () => {
  const { graph, missing } = importGraph(webJs);
  assert.deepEqual(missing, []);
  // The walk sees the entry point's imports.
  const app = graph.get(path.join(webJs, 'app.js'));
  assert.ok(app && app.includes(path.join(webJs, 'library.js')), 'app.js imports library.js');
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${(cycle || []).map((f) => path.relative(webJs, f)).join(' -> ')}`);
});
