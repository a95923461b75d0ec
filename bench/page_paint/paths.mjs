#!/usr/bin/env node
// Ways of painting decoded frames, compared in WebKitGTK (its MiniBrowser, the engine vistel
// embeds) and chromium on the same clips: the page's per-frame drawImage against the candidates in
// paths.html. Needs a display for MiniBrowser.
// Usage: node bench/page_paint/paths.mjs [seconds-per-run]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const seconds = Number(process.argv[2] ?? 5);
const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
const miniBrowser = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find(existsSync);
const { chromium } = await import(path.join(repo, 'vistel/page/node_modules/playwright-core/index.mjs'));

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
  if (url.pathname.startsWith('/clips/')) return res.end(readFileSync(path.join(clipDir, path.basename(url.pathname))));
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(readFileSync(path.join(here, 'paths.html')));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}/`;
const nextResult = (timeoutMs) =>
  new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    onResult = (r) => {
      clearTimeout(timer);
      resolve(r);
    };
  });

async function inWebKit(query) {
  if (!miniBrowser || !process.env.DISPLAY) return null;
  const result = nextResult((seconds + 30) * 1000);
  const child = spawn(miniBrowser, [`${base}?${query}`], { stdio: 'ignore' });
  try {
    return await result;
  } finally {
    child.kill();
  }
}

const browser = await chromium.launch({ executablePath: process.env.VISTEL_CHROMIUM || '/usr/bin/chromium' });
async function inChromium(query) {
  const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
  const result = nextResult((seconds + 30) * 1000);
  await page.goto(`${base}?${query}`);
  try {
    return await result;
  } finally {
    await page.close();
  }
}

const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
console.log('engine     clip                  method       due  sent  painted   fps  delay.p50  delay.p99  call.p50');
for (const [clip, fps] of [['baseline_720x1280_30', 30], ['high_1080x1920_60', 60]]) {
  for (const method of ['decode-only', '2d', '2d-raf', 'bitmap', 'webgl']) {
    for (const [engine, run] of [['webkit', inWebKit], ['chromium', inChromium]]) {
      const r = await run(`clip=${clip}&fps=${fps}&method=${method}&seconds=${seconds}`);
      if (!r) {
        console.log(`${engine.padEnd(10)} ${clip.padEnd(21)} ${method.padEnd(11)} (no result)`);
        continue;
      }
      console.log(
        `${engine.padEnd(10)} ${clip.padEnd(21)} ${method.padEnd(11)} ${String(r.due).padStart(4)} ${String(r.sent).padStart(5)} ${String(r.painted).padStart(8)} ${f(r.fps).padStart(5)} ${f(r.p50).padStart(10)} ${f(r.p99).padStart(10)} ${f(r.callP50).padStart(9)}`,
      );
    }
  }
}
await browser.close();
server.close();
