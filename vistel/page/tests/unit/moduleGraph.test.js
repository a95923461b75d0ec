// The page's modules import one way: no module reaches itself through its imports, the transport
// stays a leaf, and only the connection takes the relay's messages.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const STATIC_IMPORT = /^\s*(?:import|export)\s[^;]*?\sfrom\s+['"]([^'"]+)['"]|^\s*import\s+['"]([^'"]+)['"]/gm;

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(full);
    return /\.(js|vue)$/.test(e.name) ? [full] : [];
  });
}

/** file (relative to src) → the page files it imports statically. */
export function importGraph(files, read = (f) => readFileSync(f, 'utf8')) {
  const graph = new Map();
  for (const file of files) {
    const deps = [];
    for (const m of read(file).matchAll(STATIC_IMPORT)) {
      const spec = m[1] ?? m[2];
      if (!spec.startsWith('.')) continue;
      deps.push(path.relative(src, path.resolve(path.dirname(file), spec.split('?')[0])));
    }
    graph.set(path.relative(src, file), deps);
  }
  return graph;
}

/** Every import cycle, each as the path that closes it. */
export function findCycles(graph) {
  const cycles = [];
  const done = new Set();
  const onPath = [];
  const visit = (node) => {
    const at = onPath.indexOf(node);
    if (at >= 0) {
      cycles.push([...onPath.slice(at), node]);
      return;
    }
    if (done.has(node)) return;
    onPath.push(node);
    for (const dep of graph.get(node) ?? []) visit(dep);
    onPath.pop();
    done.add(node);
  };
  for (const node of graph.keys()) visit(node);
  return cycles;
}

describe('module graph', () => {
  const graph = importGraph(sourceFiles(src));

  it('has no import cycle among the page modules', () => {
    expect(findCycles(graph).map((c) => c.join(' → '))).toEqual([]);
  });

  it('finds a cycle when there is one', () => {
    const files = { '/x/a.js': "import { b } from './b.js';", '/x/b.js': "export { a } from './c.js';", '/x/c.js': "import './a.js';" };
    const g = new Map([...importGraph(Object.keys(files), (f) => files[f])].map(([k, v]) => [path.basename(k), v.map((d) => path.basename(d))]));
    expect(findCycles(g)).toEqual([['a.js', 'b.js', 'c.js', 'a.js']]);
  });

  it('keeps the transport a leaf and the message handlers behind the connection', () => {
    expect(graph.get('page/transport.js')).toEqual(['lib/relaySchema.js', 'page/state.js']);
    const importersOfMessages = [...graph].filter(([, deps]) => deps.includes('page/messages.js')).map(([f]) => f);
    expect(importersOfMessages).toEqual(['page/connection.js']);
    // Nothing but the boot sequence, the views and the stall hook's owner needs the connection.
    for (const [file, deps] of graph) {
      if (!deps.includes('page/connection.js')) continue;
      expect(['page/boot.js', 'components/StreamOverlays.vue']).toContain(file);
    }
  });
});
