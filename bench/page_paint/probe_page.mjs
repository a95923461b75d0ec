// The viewer page built with the paint probe, and the clips, made ready for a browser benchmark:
// the browser harness finds both through __vistelTestPaths. Answers the clips' folder.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const pageDir = path.join(repo, 'vistel/page');

export async function buildProbePage(outName) {
  const { build } = await import(path.join(pageDir, 'node_modules/vite/dist/node/index.js'));
  const outDir = path.join(repo, 'build-cache', outName);
  process.env.VITE_PAINT_PROBE = '1';
  await build({ root: pageDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  delete process.env.VITE_PAINT_PROBE;
  const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
  globalThis.__vistelTestPaths = { pageHtml: path.join(outDir, 'index.html'), clipDir };
  return clipDir;
}
