#!/usr/bin/env node
// Many device windows at once: one vistel (a build whose page carries the paint probe) preloads N
// pooled windows and shows each for a device, each fed by its own relay simulator stream (the
// relay answers the show with the page's switch_result, as a relay moving a device does), and we
// measure what every painted frame costs (vistel, its web processes and the X server) against the
// least it could cost: the same N streams decoded by ffmpeg with one thread each, in the same run.
// For N up to 4 the same page runs in chromium too.
// Usage: node bench/page_scale/scale.mjs <vistel-with-probe>
//   PAGE_SCALE_N        window counts (default 1,2,4,8,12)
//   PAGE_SCALE_SECONDS  seconds each run streams (default 6)
//   PAGE_SCALE_CLIPS    baseline,high (720x1280 @ 30, 1080x1920 @ 30; default both)
//   PAGE_SCALE_WEB      shared,separate web processes (default both)
//   PAGE_SCALE_CHROMIUM 0 leaves chromium out
//   PAGE_SCALE_MODE     decode: frames are closed instead of painted (the probe's decode-only mode);
//                       its windows are opened with "open", as a pooled page's relay address is
//                       vistel's own and cannot carry the probe's mode
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { n, paintedFrames, pct, processTree, sleep, threadCpuMs, topThreads, treeCpuMs, treePss, xServerPid } from '../common/page_metrics.mjs';
import { buildProbePage } from '../page_paint/probe_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const pageDir = path.join(repo, 'vistel/page');
const vistelBin = process.argv[2];
const list = (name, fallback) => (process.env[name] || fallback).split(',').filter(Boolean);
const counts = list('PAGE_SCALE_N', '1,2,4,8,12').map(Number);
const seconds = Number(process.env.PAGE_SCALE_SECONDS || 6);
const clipKeys = list('PAGE_SCALE_CLIPS', 'baseline,high');
const webModes = list('PAGE_SCALE_WEB', 'shared,separate');
const withChromium = process.env.PAGE_SCALE_CHROMIUM !== '0';
const mode = process.env.PAGE_SCALE_MODE === 'decode' ? 'decode' : 'paint';
const CHROMIUM_MAX_N = 4;
const DRAIN_MS = 2000; // frames still in the page when the streams stop may paint late
const SETTLE_MS = 1000; // the settled p99 leaves out what was sent in the streams' first second
const CLIPS = { baseline: 'baseline_720x1280_30', high: 'high_1080x1920_30' };
const FPS = 30;
const SHOW_SETTLE_MS = 2500; // the shown pages' "switched to" toast is gone before the streams start

const clipDir = await buildProbePage('bench-page-scale');
const { launchBrowser, openViewer } = await import(path.join(pageDir, 'tests/browser/harness.js'));
const { startRelay } = await import(path.join(repo, 'tools/relay-sim/src/relay.js'));
const { startVistel } = await import(path.join(pageDir, 'tests/browser/vistel.js'));
const xServer = xServerPid(process.env.DISPLAY);

/** Where window i goes: a grid of small windows, six to a row, as a farm's screen holds them. */
function rectOf(i) {
  return { x: 10 + (i % 6) * 380, y: 10 + Math.floor(i / 6) * 670, w: 360, h: 640 };
}

/** CPU of the measured processes (and per thread), read at once. */
function sample(pids) {
  const threads = new Map();
  for (const pid of pids) for (const [k, v] of threadCpuMs(pid)) threads.set(k, v);
  return { cpu: pids.reduce((sum, pid) => sum + treeCpuMs(pid), 0), threads };
}

/** The first connection of each relay, once its page asked for its stream. */
async function firstStreams(relays) {
  const streams = [];
  for (const relay of relays) {
    const conn = await relay.waitForConnection(1, 60000);
    await relay.waitForMessage('start_all_streams', 60000);
    streams.push({ relay, conn });
  }
  return streams;
}

/** The paint probe's records of the page on one connection. */
async function probeReport({ relay, conn }) {
  const asked = Date.now();
  conn.sendJson({ type: 'paint_probe_report' });
  const pred = (e) => e.type === 'paint_probe' && e.conn === conn.id && e.at >= asked;
  return (await relay.waitForMessage(pred, 20000)).msg;
}

/** Streams on every connection at once for `seconds`, memory of pssOf halfway; figures over all
 * windows. */
async function measure(streams, clip, cpuPids, pssOf) {
  const sentAt = streams.map(() => []);
  const windowOf = new Map(streams.map(({ conn }, w) => [conn, w]));
  const onUnit = (u) => {
    const w = windowOf.get(u.conn);
    if (w !== undefined) sentAt[w][u.index - 1] = Date.now();
  };
  for (const relay of new Set(streams.map((s) => s.relay))) relay.on('unit', onUnit);
  for (const { conn } of streams) conn.stopStream();
  const start = Date.now();
  const before = sample(cpuPids);
  for (const { conn } of streams) conn.stream({ clip, previews: 0 });
  await sleep((seconds * 1000) / 2);
  const pss = pssOf ? treePss(pssOf) : { mb: NaN, parts: [] };
  await sleep((seconds * 1000) / 2);
  for (const { conn } of streams) conn.stopStream();
  const end = Date.now();
  const after = sample(cpuPids);
  await sleep(DRAIN_MS);
  const windows = [];
  // The delay's p99 per half second of sending: a stall of everything at once (start-up, the PSS
  // read halfway) shows in one slot, a backlog in every slot after it. Settled: sent from the
  // stream's second second on, after every window's start.
  const bySlot = [];
  const settled = [];
  const stages = { 'relay→page': [], 'page→worker': [], 'worker→decoded': [], 'decoded→painted': [], 'paint call': [] };
  for (const [w, stream] of streams.entries()) {
    const report = await probeReport(stream);
    const f = paintedFrames(report, sentAt[w], start, end);
    windows.push({ ...f, ratio: f.sent ? f.painted.length / f.sent : 0, log: report.log ?? [] });
    addStages(stages, report, sentAt[w]);
    for (const [i, t] of f.painted) {
      const since = sentAt[w][i] - start;
      (bySlot[Math.floor(since / 500)] ??= []).push(t - sentAt[w][i]);
      if (since >= SETTLE_MS) settled.push(t - sentAt[w][i]);
    }
  }
  const delays = windows.flatMap((w) => w.delays);
  const frames = windows.reduce((sum, w) => sum + w.inWindow.length, 0);
  return {
    n: streams.length,
    worst: Math.min(...windows.map((w) => w.ratio)),
    sent: windows.reduce((sum, w) => sum + w.sent, 0),
    frames,
    p50: pct(delays, 50),
    p99: pct(delays, 99),
    p99Settled: pct(settled, 99),
    cpuPerFrame: (after.cpu - before.cpu) / frames,
    threads: topThreads(before.threads, after.threads, frames, 16),
    stages: Object.entries(stages)
      .map(([name, d]) => `${name} ${n(pct(d, 50), 0)}/${n(pct(d, 99), 0)}`)
      .join(', '),
    slots: [...bySlot].map((d) => n(d ? pct(d, 99) : NaN, 0)).join(' '),
    pssPerWindow: pss.mb / streams.length,
    pssMb: pss.mb,
    pssParts: pss.parts,
    notes: windows.flatMap((w, i) => [
      ...w.log.filter((line) => !(line.startsWith('log:') && line.endsWith('worker'))).map((line) => `window ${i}: ${line}`),
    ]),
    empty: windows.some((w) => !w.painted.length),
  };
}

/** The page's own timing of each frame, stage by stage (ms), added to `into` over all windows. */
function addStages(into, report, sentAt) {
  const byIndex = (pairs) => {
    const out = [];
    for (const [i, t] of pairs ?? []) out[i] ??= t;
    return out;
  };
  const add = (name, from, to) => {
    for (const [i, t] of to) if (from[i] !== undefined) into[name].push(t - from[i]);
  };
  const arrived = (report.arrived ?? []).map((t, i) => [i, t]);
  add('relay→page', sentAt, arrived);
  add('page→worker', byIndex(arrived), report.received ?? []);
  add('worker→decoded', byIndex(report.received), report.decoded ?? []);
  add('decoded→painted', byIndex(report.decoded), report.painted);
  into['paint call'].push(...report.painted.map((p) => p[2]).filter(Number.isFinite));
}

/** The picture's size in a clip's name, "baseline_720x1280_30". */
function sizeOf(clip) {
  const [, width, height] = /_(\d+)x(\d+)_/.exec(clip);
  return { width: Number(width), height: Number(height) };
}

function deviceOf(i) {
  return { window_id: `bench${i}`, lease_id: `L${i}`, serial: `BENCH${i}`, remote: `ws://10.0.${i >> 8}.${(i % 250) + 1}:7000/device` };
}

async function command(host, cmd) {
  host.send(cmd);
  const answer = await host.waitForMessage((m) => m.type === 'result' && m.id === cmd.id, 60000);
  if (!answer.ok) throw new Error(`${cmd.cmd} failed: ${JSON.stringify(answer)}`);
}

/** N pooled windows ("preload"), their pages booted and connected as placeholders, then each
 * shown for its device while the relay sends that page its switch_result; the relay streams the
 * device to the page without being asked, as when it moves a device to a window. */
async function showFromPool(host, relay, clip, count) {
  const placeholders = Array.from({ length: count }, (_, i) => `__idle_${i + 1}__`);
  await command(host, { cmd: 'preload', id: 'preload', placeholders });
  await relay.waitForConnection(count, 60000);
  const conns = [];
  for (const name of placeholders) {
    const conn = relay.connections.find((c) => new URL(c.url, 'ws://relay').searchParams.get('window_id') === name);
    if (!conn) throw new Error(`no connection from placeholder ${name}`);
    await relay.waitForMessage((e) => e.conn === conn.id && e.type === 'screen_options_update', 60000);
    conns.push(conn);
  }
  const { width, height } = sizeOf(clip);
  const shows = conns.map((conn, i) => {
    const { remote, ...device } = deviceOf(i);
    const shown = command(host, { cmd: 'show', id: `show${i}`, ...device, placeholder: placeholders[i], remote_url: remote, rect: rectOf(i) });
    // The page keeps the window id it was loaded with (its placeholder's): the switch names it.
    conn.sendJson({ type: 'switch_result', ok: true, ...device, window_id: placeholders[i], ws_url: remote, local_key: '', remark: '', screen_width: width, screen_height: height, initial_sized: true });
    return shown;
  });
  await Promise.all(shows);
  // A page that took its device sends its control messages with the device's lease.
  for (const [i, conn] of conns.entries()) await relay.waitForMessage((e) => e.conn === conn.id && e.msg?.lease_id === `L${i}`, 30000);
  await sleep(SHOW_SETTLE_MS);
  return conns.map((conn) => ({ relay, conn }));
}

/** The probe's decode-only mode: N windows opened with "open", each with its own relay, whose
 * address carries the mode. */
async function openWindows(host, relays) {
  relays.forEach((relay, i) => {
    const { remote, ...device } = deviceOf(i);
    const ws = `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=${device.window_id}&serial=${device.serial}&paint_probe=${mode}`;
    host.send({ cmd: 'open', id: `o${i}`, ...device, ws_url: ws, remote_url: remote, params: JSON.stringify({ rect: rectOf(i) }) });
  });
  return firstStreams(relays);
}

function noteReconnects(r, relays, count) {
  const connections = relays.reduce((sum, relay) => sum + relay.connections.length, 0);
  if (connections > count) r.notes.push(`${connections} connections for ${count} windows: figures of each window's first connection only`);
}

async function relaysFor(clip, count) {
  const relays = [];
  for (let i = 0; i < count; i++) relays.push(await startRelay({ clipDir, streamOptions: { clip, previews: 0, auto: false } }));
  return relays;
}

async function inVistel(clip, count, webProcess) {
  const pooled = mode === 'paint';
  const relays = await relaysFor(clip, pooled ? 1 : count);
  const host = await startVistel({ relayPort: relays[0].port, bin: vistelBin, env: { VISTEL_BENCH_WEB_PROCESS: webProcess } });
  try {
    const r = await (pooled ? showFromPool(host, relays[0], clip, count) : openWindows(host, relays))
      .then((streams) => measure(streams, clip, xServer ? [host.pid, xServer] : [host.pid], host.pid))
      .catch((error) => {
        // Which windows came up and what vistel said, for a run that never started.
        const up = relays.map((relay, i) => `${i}:${relay.connections.length}`).join(' ');
        console.error(`page_scale: ${webProcess} N=${count}: connections per relay ${up}; vistel answered ${JSON.stringify(host.messages)}`);
        console.error(host.log().split('\n').slice(-40).join('\n'));
        throw error;
      });
    noteReconnects(r, relays, count);
    for (const line of host.log().split('\n')) if (line.includes('web 进程已退出')) r.notes.push(`vistel: ${line.trim()}`);
    return r;
  } finally {
    await host.stop();
    for (const relay of relays) await relay.close();
  }
}

/** The chromium the harness started: the one child of this process that is a browser. */
function chromiumPid() {
  return processTree(process.pid).find((pid) => {
    try {
      return /^(chrom|headless)/.test(readFileSync(`/proc/${pid}/comm`, 'utf8'));
    } catch {
      return false;
    }
  });
}

async function inChromium(browser, clip, count) {
  const viewers = [];
  try {
    for (let i = 0; i < count; i++) {
      viewers.push(
        await openViewer(browser, {
          stream: { clip, previews: 0, auto: false },
          viewport: { width: 360, height: 640 },
          globals: (relay) => ({ windowID: `w-${i}`, serial: `DEV${i}`, wsURL: `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=w-${i}&serial=DEV${i}&paint_probe=${mode}` }),
        }),
      );
    }
    const pid = chromiumPid();
    const relays = viewers.map((v) => v.relay);
    const r = await measure(await firstStreams(relays), clip, pid ? [pid] : [], null);
    noteReconnects(r, relays, count);
    return r;
  } finally {
    for (const v of viewers) await v.close();
  }
}

/** The decoder's floor: `count` ffmpeg processes, one decoding thread each, at once, each decoding
 * as many frames as a window was sent (at least 300) from the clip repeated end to end (a raw
 * stream cannot be looped by seeking); CPU per frame from the children's rusage, less what the
 * same processes cost to start and decode one frame. */
function ffmpegFloor(clip, count) {
  const frames = Math.max(300, Math.round(seconds * FPS));
  const script = `
import math, os, resource, subprocess, sys, tempfile
clip, count, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(clip, "rb").read()
units = data.count(b"\\x00\\x00\\x01\\x09")  # one access unit delimiter before each
with tempfile.NamedTemporaryFile(suffix=".h264", delete=False) as out:
    out.write(data * math.ceil(frames / units))
def cpu(n):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", out.name,
           "-frames:v", str(n), "-threads", "1", "-an", "-f", "null", "-"]
    procs = [subprocess.Popen(cmd) for _ in range(count)]
    if any(p.wait() for p in procs): sys.exit("ffmpeg failed")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
try:
    print((cpu(frames) - cpu(1)) / ((frames - 1) * count))
finally:
    os.unlink(out.name)`;
  return Number(execFileSync('python3', ['-c', script, path.join(clipDir, `${clip}.h264`), String(count), String(frames)], { encoding: 'utf8' }));
}

const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const rows = [];
let browser = null;
if (withChromium && counts.some((c) => c <= CHROMIUM_MAX_N)) browser = await launchBrowser();
if (mode === 'decode') console.log('decode-only: frames are closed, not painted; "painted" means decoded');
console.log(`X server pid ${xServer ?? 'not found (its CPU is left out)'}; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
const head = 'engine    clip      web       N  worst.painted/sent  delay.p50  delay.p99  cpu.ms/frame  ffmpeg.ms/frame  ÷ffmpeg  pss.MB/window';
console.log(head);
for (const key of clipKeys) {
  const clip = CLIPS[key];
  for (const count of counts) {
    const floor = ffmpegFloor(clip, count);
    const runs = webModes.map((web) => ['webkit', web, () => inVistel(clip, count, web)]);
    if (browser && count <= CHROMIUM_MAX_N) runs.push(['chromium', '-', () => inChromium(browser, clip, count)]);
    for (const [engine, web, run] of runs) {
      const r = { ...(await run()), engine, key, web, floor };
      rows.push(r);
      console.log(
        `${engine.padEnd(9)} ${key.padEnd(9)} ${web.padEnd(8)} ${String(count).padStart(2)}  ${f(r.worst, 2).padStart(18)}  ${f(r.p50).padStart(9)}  ${f(r.p99).padStart(9)}  ${f(r.cpuPerFrame, 2).padStart(12)}  ${f(floor, 2).padStart(15)}  ${f(r.cpuPerFrame / floor, 2).padStart(7)}  ${f(r.pssPerWindow, 0).padStart(13)}`,
      );
      const tag = `  ${engine} ${key} ${web} N=${count}`;
      for (const line of r.notes) console.error(`${tag}: ${line}`);
      console.error(`${tag}: stages p50/p99 ms over all windows: ${r.stages}`);
      console.error(`${tag}: delay p99 ms per half second sent (PSS read halfway): ${r.slots}; settled p99 ${n(r.p99Settled, 0)}`);
      console.error(`${tag}: cpu/waiting-for-cpu ms per painted frame by thread: ${r.threads}`);
      if (r.pssParts.length) console.error(`${tag}: PSS in MB: ${r.pssParts.join('; ')}`);
    }
  }
}
await browser?.close();
console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

const empty = rows.filter((r) => r.empty).map((r) => `${r.engine} ${r.key} ${r.web} N=${r.n}`);
if (empty.length) {
  console.error(`page_scale: a window painted no frame in ${empty.join(', ')}; no result`);
  process.exit(1);
}

// The goals are for 8 windows, shared web process, 720x1280 @ 30; a run without 8 judges its
// largest N instead and says so.
const row = (key, web, count) => rows.find((r) => r.engine === 'webkit' && r.key === key && r.web === web && r.n === count);
const shared = rows.filter((r) => r.engine === 'webkit' && r.key === 'baseline' && r.web === 'shared').map((r) => r.n);
const goalN = shared.includes(8) ? 8 : Math.max(...shared.filter((c) => c <= 8), -Infinity);
const at = row('baseline', 'shared', goalN);
const one = row('baseline', 'shared', 1);
const growth = at && one ? at.cpuPerFrame / one.cpuPerFrame : NaN;
const perAdded = at && one && goalN > 1 ? (at.pssMb - one.pssMb) / (goalN - 1) : NaN;
console.log('ratios (webkit)                       N=1→largest cpu per frame growth, cpu per frame ÷ ffmpeg per N');
for (const key of clipKeys) {
  for (const web of webModes) {
    const mine = rows.filter((r) => r.engine === 'webkit' && r.key === key && r.web === web);
    if (!mine.length) continue;
    const first = mine[0];
    const last = mine[mine.length - 1];
    console.log(
      `${key.padEnd(9)} ${web.padEnd(8)}  growth N=${first.n}→${last.n} ${f(last.cpuPerFrame / first.cpuPerFrame, 2)}; ÷ffmpeg ${mine.map((r) => `N=${r.n} ${f(r.cpuPerFrame / r.floor, 2)}`).join(', ')}`,
    );
  }
}
const goals = [
  ['worst_ratio', `N=${goalN} 720x1280 @ 30 shared: worst painted/sent`, at?.worst, 'min', 0.99, 2],
  ['p99_ms', `N=${goalN} 720x1280 @ 30 shared: arrival→paint p99 ms`, at?.p99, 'max', 100, 0],
  ['vs_ffmpeg', `N=${goalN} cpu per frame ÷ ffmpeg -threads 1`, at ? at.cpuPerFrame / at.floor : NaN, 'max', 2, 2],
  ['growth', `cpu per frame N=1→${goalN} (1: linear in total)`, growth, 'max', 1, 2],
  ['mb_per_added_window', `PSS per added window MB (N=1→${goalN})`, perAdded, 'max', 40, 0],
];
// Compared as printed: 0.995 painted/sent shows as 1.00.
const met = ([, , figure, side, goal, digits]) => {
  if (!Number.isFinite(figure)) return null;
  const shown = Number(figure.toFixed(digits));
  return side === 'min' ? shown >= goal : shown <= goal;
};
const judged = goalN === 8 ? '' : Number.isFinite(goalN) ? `; no N=8 in this run, judged at N=${goalN}` : '; no 720x1280 shared run: none judged';
console.log(`goals (WebKitGTK in vistel${judged})    figure   goal`);
for (const goal of goals) {
  const [, name, figure, side, target, digits] = goal;
  const ok = met(goal);
  console.log(`${name.padEnd(52)} ${n(figure, digits).padStart(7)}   ${side === 'min' ? '>=' : '<='} ${target}   ${ok === null ? '-' : ok ? 'met' : 'NOT met'}`);
}

// The result line's figure: the goals' configuration, else (a run without it) the last webkit one.
const headline = at ?? rows.filter((r) => r.engine === 'webkit').at(-1);
const extra = [`goal_n=${Number.isFinite(goalN) ? goalN : 'nan'}`, `value_of=${headline ? `${headline.key}_${headline.web}_n${headline.n}` : 'nan'}`];
for (const r of rows) {
  const tag = `${r.engine}_${r.key}_${r.engine === 'webkit' ? `${r.web}_` : ''}n${r.n}`;
  extra.push(`${tag}_worst_ratio=${n(r.worst, 2)}`, `${tag}_p50_ms=${n(r.p50)}`, `${tag}_p99_ms=${n(r.p99)}`, `${tag}_settled_p99_ms=${n(r.p99Settled)}`, `${tag}_cpu_ms_per_frame=${n(r.cpuPerFrame, 2)}`);
  if (r.engine === 'webkit') extra.push(`${tag}_pss_mb_per_window=${n(r.pssPerWindow, 0)}`, `${tag}_vs_ffmpeg=${n(r.cpuPerFrame / r.floor, 2)}`);
}
for (const goal of goals) {
  const ok = met(goal);
  extra.push(`${goal[0]}=${n(goal[2], goal[5])}`, `${goal[0]}_goal=${goal[3]}${goal[4]}`, `${goal[0]}_met=${ok === null ? 'nan' : ok ? 'yes' : 'no'}`);
}
extra.push(`met=${goals.every((goal) => met(goal)) ? 'yes' : 'no'}`, `load=${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
console.log(`BENCH name=page_scale value=${n(headline?.cpuPerFrame, 2)} unit=ms/frame reference=${n(headline?.floor, 2)} ratio=${n(headline ? headline.cpuPerFrame / headline.floor : NaN, 2)} ${extra.join(' ')}`);
