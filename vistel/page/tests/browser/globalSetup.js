// Builds the page once and makes the fixture clips before the browser tests run.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../..');
const repo = path.resolve(pageDir, '../..');

export default async function setup({ provide }) {
  const outDir = mkdtempSync(path.join(os.tmpdir(), 'vistel-page-'));
  await build({ root: pageDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
  provide('pageHtml', path.join(outDir, 'index.html'));
  provide('clipDir', clipDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}
