#!/usr/bin/env node
// Per-call cost of the ways of painting one decoded frame, in a dedicated worker, in WebKitGTK
// (MiniBrowser, the engine vistel embeds) and chromium. Needs a display for MiniBrowser.
// Usage: node bench/page_paint/costs.mjs [frames] [clip]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const frames = Number(process.argv[2] ?? 120);
const clip = process.argv[3] ?? 'high_1080x1920_60';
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
  if (url.pathname === '/costs-worker.js') return res.writeHead(200, { 'content-type': 'text/javascript' }).end(readFileSync(path.join(here, 'costs-worker.js')));
  if (url.pathname.startsWith('/clips/')) return res.end(readFileSync(path.join(clipDir, path.basename(url.pathname))));
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(readFileSync(path.join(here, 'costs.html')));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/?clip=${clip}&frames=${frames}`;
const result = () =>
  new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 60000);
    onResult = (r) => {
      clearTimeout(timer);
      resolve(r);
    };
  });

const show = (engine, r) => {
  if (r?.error) return console.log(`${engine}: ${r.error}`);
  console.log(`${engine}: ${r ? `${r.format}, backing ${r.backing}, ${r.frames} frames in ${r.seconds.toFixed(1)} s` : 'no result'}`);
  for (const [name, [p50, p90]] of Object.entries(r?.ms ?? {})) console.log(`  ${name.padEnd(34)} p50 ${String(p50).padStart(6)} ms  p90 ${String(p90).padStart(6)} ms`);
};

if (miniBrowser && process.env.DISPLAY) {
  const got = result();
  const child = spawn(miniBrowser, [url], { stdio: 'ignore' });
  show('webkit', await got);
  child.kill();
}
const browser = await chromium.launch({ executablePath: process.env.VISTEL_CHROMIUM || '/usr/bin/chromium' });
const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
const got = result();
await page.goto(url);
show('chromium', await got);
await browser.close();
server.close();
