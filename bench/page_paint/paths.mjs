#!/usr/bin/env node
// Ways of painting decoded frames, compared in WebKitGTK (its MiniBrowser, the engine vistel
// embeds) and chromium on the same clips: the page's per-frame drawImage against the candidates in
// paths.html. Needs a display for MiniBrowser.
// Usage: node bench/page_paint/paths.mjs [seconds-per-run]
import { spawn } from 'node:child_process';

import { launchChromium, miniBrowser, startLab } from './lab.mjs';

const seconds = Number(process.argv[2] ?? 5);
const lab = await startLab('paths.html');
const { base, nextResult } = lab;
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

const browser = await launchChromium();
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
lab.close();
