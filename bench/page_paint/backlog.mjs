#!/usr/bin/env node
// How many picture units wait between the page's socket and its decoder when painting falls
// behind, and whether that reaches the relay as back-pressure. The relay simulator streams the
// 1080x1920 @ 60 clip into the page in chromium, whose paint probe holds each painted frame up by
// a fixed time; the page runs once with the video worker and once on its own thread (the engine
// before the worker). Waiting units at a moment: units the relay had sent minus units handed to
// the decoder. The relay side: its socket's bufferedAmount (bytes its sends have queued because the
// page's side did not take them). Units dropped by the decoder's lag bound count as handed on.
// Also shown, to see where a backlog goes instead: units inside the decoder (handed to it, no
// frame out yet) and frames out of it not yet painted.
// Usage: node bench/page_paint/backlog.mjs [seconds] [slow-paint-ms ...]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildProbePage } from './probe_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const pageDir = path.join(repo, 'vistel/page');
const seconds = Number(process.argv[2] ?? 6);
const slowList = process.argv.slice(3).map(Number);
const slows = slowList.length ? slowList : [0, 40];
const clip = 'high_1080x1920_60';

await buildProbePage('bench-page-backlog');
const { launchBrowser, openViewer, NO_CANVAS_HANDOVER } = await import(path.join(pageDir, 'tests/browser/harness.js'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function run(browser, where, slowMs) {
  const v = await openViewer(browser, {
    stream: { clip, previews: 0, auto: false },
    initScript: where === 'main' ? NO_CANVAS_HANDOVER : undefined,
    globals: (relay) => ({ wsURL: `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=w-1&serial=DEV1&paint_probe=paint&paint_probe_slow_ms=${slowMs}` }),
  });
  try {
    const conn = await v.relay.waitForConnection(1, 40000);
    await v.relay.waitForMessage('start_all_streams', 40000);
    await sleep(500);
    const sentAt = [];
    v.relay.on('unit', (u) => {
      if (u.conn === conn) sentAt[u.index - 1] = Date.now();
    });
    let buffered = 0;
    const sampler = setInterval(() => (buffered = Math.max(buffered, conn.socket.bufferedAmount)), 20);
    const start = Date.now();
    v.relay.stream({ clip, previews: 0 });
    await sleep(seconds * 1000);
    v.relay.stopStream();
    const end = Date.now();
    clearInterval(sampler);
    await sleep(1500);
    v.relay.clear();
    v.relay.send({ type: 'paint_probe_report' });
    const report = (await v.relay.waitForMessage('paint_probe', 20000)).msg;
    const submitted = report.submitted.map(([, t]) => t).sort((a, b) => a - b);
    // Handed on: reached the engine's decode step (the worker's, or the page's own on its thread),
    // whether it then went into the decoder or was dropped there.
    const handed = (where === 'worker' ? report.received.map(([, t]) => t) : report.arrived).sort((a, b) => a - b);
    const sent = sentAt.filter(Number.isFinite).sort((a, b) => a - b);
    const count = (xs, t) => xs.filter((x) => x <= t).length;
    // Waiting units every 250 ms of the stream.
    const decoded = report.decoded.map(([, t]) => t).sort((a, b) => a - b);
    const painted = report.painted.map(([, t]) => t).sort((a, b) => a - b);
    const waiting = [];
    const inDecoder = [];
    const toPaint = [];
    for (let t = start + 250; t <= end; t += 250) {
      waiting.push(count(sent, t) - count(handed, t));
      inDecoder.push(count(submitted, t) - count(decoded, t));
      toPaint.push(count(decoded, t) - count(painted, t));
    }
    const drops = (report.log ?? []).filter((l) => l.includes('解码落后')).length;
    return { sent: sent.length, submitted: submitted.length, painted: report.painted.length, waiting, inDecoder, toPaint, buffered, drops };
  } finally {
    await v.close();
  }
}

const browser = await launchBrowser();
console.log(`clip ${clip}, ${seconds} s; waiting units (sent by the relay, not yet given to the decoder) every 250 ms`);
for (const slowMs of slows) {
  for (const where of ['worker', 'main']) {
    const r = await run(browser, where, slowMs);
    console.log(
      `paint +${slowMs} ms, ${where.padEnd(6)}: sent ${r.sent}, to decoder ${r.submitted}, painted ${r.painted}, ` +
        `waiting max ${Math.max(...r.waiting)} end ${r.waiting.at(-1)}, drops to a key frame ${r.drops}, relay bufferedAmount max ${r.buffered} B; ` +
        `socket→decoder: ${r.waiting.join(' ')}; inside the decoder: ${r.inDecoder.join(' ')}; decoded, not yet painted: ${r.toPaint.join(' ')}`,
    );
  }
}
await browser.close();
