// The scaffolding the painting experiments share: a local server for one page, the clips and
// the page's result post, and the two engines (WebKitGTK's MiniBrowser, the engine vistel embeds,
// and chromium). MiniBrowser needs a display.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');

export const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find(existsSync);
export const { chromium } = await import(path.join(repo, 'vistel/page/node_modules/playwright-core/index.mjs'));
export const launchChromium = () => chromium.launch({ executablePath: process.env.VISTEL_CHROMIUM || '/usr/bin/chromium' });

/** Serves pageFile at / and the named files beside it; answers { base, nextResult, close }. */
export async function startLab(pageFile, files = []) {
  const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
  let onResult = null;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/result') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.end('ok');
        onResult?.(JSON.parse(body));
      });
      return;
    }
    const name = url.pathname.slice(1);
    if (files.includes(name)) return res.writeHead(200, { 'content-type': 'text/javascript' }).end(readFileSync(path.join(here, name)));
    if (url.pathname.startsWith('/clips/')) return res.end(readFileSync(path.join(clipDir, path.basename(url.pathname))));
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(readFileSync(path.join(here, pageFile)));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const nextResult = (timeoutMs) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), timeoutMs);
      onResult = (r) => {
        clearTimeout(timer);
        resolve(r);
      };
    });
  return { base: `http://127.0.0.1:${server.address().port}/`, nextResult, close: () => server.close() };
}
