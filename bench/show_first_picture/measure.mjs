#!/usr/bin/env node
// Show to first picture in vistel's WebKitGTK windows (a build whose page carries the paint probe).
// Each open: a fresh pooled window ("preload" 1 after "preload" 0 closed the last one) settles,
// then "show" is written and, at the same moment, the relay sends the page its switch_result and
// starts the device's stream at an IDR; the figure is the time to the first frame painted after
// the "show" line. The floor: the same stream started again (IDR first) in the last window, open
// and settled, from the IDR's send to its paint.
// Usage: node bench/show_first_picture/measure.mjs <vistel-with-probe> [opens]
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const vistelBin = process.argv[2];
const opens = Number(process.argv[3] ?? 20);
const CLIP = 'high_1080x1920_60';
const SETTLE_MS = Number(process.env.BENCH_SHOW_PICTURE_SETTLE_MS ?? 2000); // a pooled window's wait
const PICTURE_WAIT_MS = 10000;
const GOAL_P50 = 100;
const GOAL_P99 = 200;

const clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
const { startRelay } = await import(path.join(repo, 'tools/relay-sim/src/relay.js'));
const { startVistel } = await import(path.join(repo, 'vistel/page/tests/browser/vistel.js'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const n = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'nan');

const relay = await startRelay({ clipDir, streamOptions: { clip: CLIP, previews: 0, auto: false } });
const host = await startVistel({ relayPort: relay.port, bin: vistelBin });
let nextId = 1;

async function command(cmd) {
  const id = `c${nextId++}`;
  host.send({ ...cmd, id });
  const answer = await host.waitForMessage((m) => m.type === 'result' && m.id === id, 30000);
  if (!answer.ok) throw new Error(`${cmd.cmd} failed: ${JSON.stringify(answer)}`);
}

/** The first frame the page of this connection painted after `since` (epoch ms), or null. */
async function firstPaintAfter(conn, since) {
  const asked = Date.now();
  conn.sendJson({ type: 'paint_probe_report' });
  const report = (await relay.waitForMessage((e) => e.type === 'paint_probe' && e.conn === conn.id && e.at >= asked, 10000)).msg;
  const times = report.painted.map(([, t]) => t).filter((t) => t > since);
  return times.length ? Math.min(...times) : null;
}

async function waitForPicture(conn, since) {
  const until = Date.now() + PICTURE_WAIT_MS;
  while (Date.now() < until) {
    await sleep(200);
    const t = await firstPaintAfter(conn, since);
    if (t !== null) return t - since;
  }
  return null;
}

/** A pooled window never shown before, its page booted and connected. */
async function freshPooledWindow() {
  await command({ cmd: 'preload', count: 0 });
  const before = relay.connections.length;
  await command({ cmd: 'preload', count: 1 });
  const conn = await relay.waitForConnection(before + 1, 30000);
  await relay.waitForMessage((e) => e.conn === conn.id && e.type === 'screen_options_update', 30000);
  await sleep(SETTLE_MS);
  return conn;
}

const shown = [];
const floor = [];
let conn = null;
try {
  for (let i = 0; i < opens; i++) {
    conn = await freshPooledWindow();
    const device = { window_id: `w${i}`, lease_id: `l${i}`, serial: `D${i}` };
    const remote = `ws://10.0.0.${(i % 200) + 1}:7000/device`;
    const start = Date.now();
    host.send({ cmd: 'show', id: `s${i}`, ...device, placeholder: '__idle_1__', remote_url: remote, rect: { x: 100, y: 40, w: 450, h: 800 } });
    // The page keeps the window id it was loaded with (its placeholder's): the switch names it.
    conn.sendJson({ type: 'switch_result', ok: true, ...device, window_id: '__idle_1__', ws_url: remote, local_key: '', remark: '', screen_width: 1080, screen_height: 1920, initial_sized: true });
    conn.stream({ clip: CLIP, previews: 0 });
    const ms = await waitForPicture(conn, start);
    conn.stopStream();
    if (ms === null) throw new Error(`open ${i}: no picture within ${PICTURE_WAIT_MS} ms`);
    // A page that took its device sends its control messages with the device's lease.
    await relay.waitForMessage((e) => e.conn === conn.id && e.msg?.lease_id === device.lease_id, 10000);
    shown.push(Math.round(ms));
    console.error(`open ${i}: ${ms} ms`);
    if (i < opens - 1) await command({ cmd: 'hide', ...device });
  }
  // The floor: the last window stays open; the stream starts again at its IDR once the page is settled.
  for (let i = 0; i < opens; i++) {
    await sleep(1000);
    let sentAt = null;
    const onUnit = (u) => {
      if (u.conn === conn && u.index === 1) sentAt = Date.now();
    };
    relay.on('unit', onUnit);
    const asked = Date.now();
    conn.stream({ clip: CLIP, previews: 0 });
    const ms = await waitForPicture(conn, asked);
    conn.stopStream();
    relay.off('unit', onUnit);
    if (ms === null) throw new Error(`floor ${i}: no picture within ${PICTURE_WAIT_MS} ms`);
    floor.push(Math.round(ms - (sentAt - asked)));
  }
} catch (e) {
  // A run that saw no picture has no figure.
  console.error(`show_first_picture: ${e.message}`);
  await host.stop();
  await relay.close();
  process.exit(1);
}
await host.stop();
await relay.close();

const p50 = pct(shown, 50);
const p99 = pct(shown, 99);
const floorP50 = pct(floor, 50);
const met = p50 <= GOAL_P50 && p99 <= GOAL_P99;
console.log(`show → first picture ms: ${shown.join(' ')}`);
console.log(`floor (settled page, IDR sent → painted) ms: ${floor.map((x) => x.toFixed(0)).join(' ')}`);
console.log(
  `BENCH name=show_to_first_picture_ms value=${n(p50)} unit=ms reference=${n(floorP50)} ratio=${(p50 / floorP50).toFixed(2)} ` +
    `p99=${n(p99)} floor_p99=${n(pct(floor, 99))} p99_ratio=${(p99 / pct(floor, 99)).toFixed(2)} opens=${shown.length} ` +
    `goal_p50=${GOAL_P50} goal_p99=${GOAL_P99} met=${met ? 'yes' : 'no'} ref_name=settled-page`,
);
