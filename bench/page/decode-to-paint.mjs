#!/usr/bin/env node
// Decode-to-paint benchmark of the viewer page: streams each fixture clip from the relay simulator
// into the built page in chromium and measures, per access unit, the time from the page's
// decode() call to the decoder's output and to the end of its drawImage. ffmpeg decoding the same
// clip on one core is the reference, measured in the same run.
// Usage: node bench/page/decode-to-paint.mjs [seconds-per-clip]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const pageDir = path.join(repo, 'vistel/page');
const seconds = Number(process.argv[2] ?? 4);

const { build } = await import(path.join(pageDir, 'node_modules/vite/dist/node/index.js'));
const outDir = path.join(repo, 'build-cache/bench-page');
await build({ root: pageDir, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
globalThis.__vistelTestPaths = { pageHtml: path.join(outDir, 'index.html'), clipDir };
const { launchBrowser, openViewer } = await import(path.join(pageDir, 'tests/browser/harness.js'));

// Wraps the platform decoder to time each chunk from decode() to output and to the end of drawImage.
const PROBE = `(() => {
  const Real = window.VideoDecoder;
  if (!Real) return;
  const t = (window.__bench = { decodeAt: new Map(), toOutput: [], toPaint: [], painting: null });
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    const r = draw.apply(this, args);
    const f = args[0];
    if (f && typeof f.timestamp === 'number' && t.decodeAt.has(f.timestamp)) {
      t.toPaint.push(performance.now() - t.decodeAt.get(f.timestamp));
      t.decodeAt.delete(f.timestamp);
    }
    return r;
  };
  window.VideoDecoder = class extends Real {
    constructor(init) {
      super({ ...init, output: (frame) => {
        if (t.decodeAt.has(frame.timestamp)) t.toOutput.push(performance.now() - t.decodeAt.get(frame.timestamp));
        init.output(frame);
      } });
    }
    decode(chunk) {
      t.decodeAt.set(chunk.timestamp, performance.now());
      return super.decode(chunk);
    }
  };
})();`;

const pct = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

function ffmpegFps(file) {
  const t0 = process.hrtime.bigint();
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-threads', '1', '-i', file, '-f', 'null', '-']);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const frames = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return (Number(frames) * 1000) / ms;
}

const clips = ['baseline_720x1280_30', 'baseline_1280x720_30', 'high_1080x1920_60', 'high_1920x1080_30'];
const browser = await launchBrowser();
console.log('clip                     units  out.p50  out.p90  paint.p50  paint.p90  page-fps  ffmpeg-fps  ratio');
for (const clip of clips) {
  const clipFps = Number(clip.split('_').at(-1));
  const v = await openViewer(browser, { stream: { clip, previews: 0 } });
  await v.page.addInitScript(PROBE);
  await v.page.reload();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const r = await v.page.evaluate(() => ({ toOutput: window.__bench?.toOutput ?? [], toPaint: window.__bench?.toPaint ?? [] }));
  await v.close();
  const pageFps = r.toPaint.length / seconds;
  const ref = ffmpegFps(path.join(clipDir, `${clip}.h264`));
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-').padStart(7);
  console.log(
    `${clip.padEnd(24)} ${String(r.toOutput.length).padStart(5)} ${f(pct(r.toOutput, 50))}  ${f(pct(r.toOutput, 90))}  ${f(pct(r.toPaint, 50))}    ${f(pct(r.toPaint, 90))}    ${f(pageFps)}   ${f(ref)}   ${(pageFps / clipFps).toFixed(2)} of clip rate`,
  );
}
await browser.close();
