#!/usr/bin/env node
// Per-call cost of the ways of painting one decoded frame, in a dedicated worker, in WebKitGTK
// (MiniBrowser, the engine vistel embeds) and chromium. Needs a display for MiniBrowser.
// Usage: node bench/page_paint/costs.mjs [frames] [clip]
import { spawn } from 'node:child_process';

import { launchChromium, miniBrowser, startLab } from './lab.mjs';

const frames = Number(process.argv[2] ?? 120);
const clip = process.argv[3] ?? 'high_1080x1920_60';
const lab = await startLab('costs.html', ['costs-worker.js']);
const url = `${lab.base}?clip=${clip}&frames=${frames}`;
const result = () => lab.nextResult(60000);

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
const browser = await launchChromium();
const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
const got = result();
await page.goto(url);
show('chromium', await got);
await browser.close();
lab.close();
