#!/usr/bin/env node
// Decode-to-paint benchmark of the viewer page in the real web views: WebKitGTK inside vistel (a
// build whose page carries the paint probe) and chromium, side by side in one run. For each clip
// the relay simulator streams access units at the clip's rate; the probe in the page records when
// each picture message arrived and when its frame was painted (or, in decode-only mode, came out of
// the decoder). The relay's send time is the start of each delay, so time spent waiting in the
// page's event queue counts.
// Usage: node bench/page_paint/paint.mjs <vistel-with-probe> [seconds-per-run]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { n, paintedFrames, pct, probeReport, sleep, threadCpuMs, topThreads, treeCpuMs, treePss } from '../common/page_metrics.mjs';
import { buildProbePage } from './probe_page.mjs';
import { recordingInTurns } from './turns.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const pageDir = path.join(repo, 'vistel/page');
const vistelBin = process.argv[2];
const seconds = Number(process.argv[3] ?? 6);
const DRAIN_MS = 2000; // frames still in the page when the stream stops may paint late
const SETTLED_AFTER_MS = 1000; // the start-up the settled figures leave out
// PAGE_PAINT_ONLY=webkit.1080p60.paint,two.shared runs only those runs (while looking into one).
const only = process.env.PAGE_PAINT_ONLY ? process.env.PAGE_PAINT_ONLY.split(',') : null;
const wanted = (key) => !only || only.includes(key);
// Turns with recording (each between two without) in the recording run.
const recordTurns = Number(process.env.PAGE_PAINT_RECORD_TURNS ?? 5);
const recordTurnMs = Number(process.env.PAGE_PAINT_RECORD_TURN_MS ?? 4000);

const clipDir = await buildProbePage('bench-page-paint');
const { launchBrowser, openViewer } = await import(path.join(pageDir, 'tests/browser/harness.js'));
const { startRelay } = await import(path.join(repo, 'tools/relay-sim/src/relay.js'));
const { startVistel } = await import(path.join(pageDir, 'tests/browser/vistel.js'));

/** Streams for `seconds` (calling halfway() in the middle), then turns the probe's records into figures. */
async function measure(relay, clip, halfway = () => {}, cpuOf = null) {
  const conn = await relay.waitForConnection(1, 40000);
  await relay.waitForMessage('start_all_streams', 40000);
  // PAGE_PAINT_START_AFTER_MS lets the page settle before the stream starts (looking into start-up).
  await sleep(Number(process.env.PAGE_PAINT_START_AFTER_MS ?? 0));
  const sentAt = [];
  relay.on('unit', (u) => {
    if (u.conn === conn) sentAt[u.index - 1] = Date.now();
  });
  relay.stopStream();
  const start = Date.now();
  const cpuAtStart = cpuOf ? treeCpuMs(cpuOf) : NaN;
  const threadsAtStart = cpuOf ? threadCpuMs(cpuOf) : null;
  relay.stream({ clip, previews: 0 });
  await sleep((seconds * 1000) / 2);
  halfway();
  await sleep((seconds * 1000) / 2);
  relay.stopStream();
  const end = Date.now();
  const cpuMs = cpuOf ? treeCpuMs(cpuOf) - cpuAtStart : NaN;
  const threadsAtEnd = cpuOf ? threadCpuMs(cpuOf) : null;
  await sleep(DRAIN_MS);
  const report = await probeReport(relay);
  const { sent, painted, inWindow, delays } = paintedFrames(report, sentAt, start, end);
  const times = inWindow.map(([, t]) => t).sort((a, b) => a - b);
  let maxGap = 0;
  for (let k = 1; k < times.length; k++) maxGap = Math.max(maxGap, times[k] - times[k - 1]);
  // Where the delay goes, stage by stage (medians and p99 over the pictures that have both stamps).
  const stage = (from, to) => {
    const d = [];
    for (const [i, t] of to) if (from[i] !== undefined) d.push(t - from[i]);
    return `${n(pct(d, 50), 0)}/${n(pct(d, 99), 0)}`;
  };
  const byIndex = (pairs) => {
    const out = [];
    for (const [i, t] of pairs) out[i] ??= t;
    return out;
  };
  const arrivedAt = report.arrived;
  const receivedAt = byIndex(report.received ?? []);
  const decodedAt = byIndex(report.decoded);
  const paintCall = report.painted.map((p) => p[2]).filter(Number.isFinite);
  let breakdown =
    `stages p50/p99 ms: relay→page ${stage(sentAt, report.arrived.map((t, i) => [i, t]))}` +
    (report.received?.length ? `, page→worker ${stage(arrivedAt, report.received)}, worker→decoded ${stage(receivedAt, report.decoded)}` : `, page→decoded ${stage(arrivedAt, report.decoded)}`) +
    `, decoded→painted ${stage(decodedAt, report.painted)}, paint call ${n(pct(paintCall, 50))}/${n(pct(paintCall, 99))}` +
    `, first unit at the page/worker/decoded/painted ${[report.arrived[0], receivedAt[0], decodedAt[0], report.painted.find(([i]) => i === 0)?.[1]].map((t) => n(t - start, 0)).join('/')}` +
    `, first paint ${n(Math.min(...report.painted.map(([, t]) => t)) - start, 0)} after the stream began` +
    `, backing ${report.backing ?? '-'}, long tasks ms (script in them) ${
      (report.tasks ?? [])
        .filter(([t]) => t >= start && t <= end)
        .map(([t, ms, script]) => `${ms}(${script ?? '-'})@${n((t - start) / 1000)}s`)
        .join(' ') || 'none'
    }` +
    `; page script count/total/max ms: ${
      Object.entries(report.js ?? {})
        .sort((a, b) => b[1][1] - a[1][1])
        .map(([k, [c, tot, max]]) => `${k} ${c}/${n(tot, 0)}/${n(max, 0)}`)
        .join(', ') || '-'
    }` +
    (report.render?.length ? `; rendering update p50/p95/max ms per 120 frames: ${report.render.map(([t, a, b, c]) => `${a}/${b}/${c}@${n((t - start) / 1000)}s`).join(' ')}` : '');
  // The delay's median per second of the stream: whether a backlog drains, holds or grows.
  const perSecond = [];
  for (const [i, t] of painted) {
    const second = Math.floor((sentAt[i] - start) / 1000);
    if (second >= 0) (perSecond[second] ??= []).push(t - sentAt[i]);
  }
  breakdown += `; delay p50 per second sent: ${[...perSecond].map((d) => (d ? n(pct(d, 50), 0) : '-')).join(' ')}`;
  if (threadsAtStart) breakdown += `; cpu/waiting-for-cpu ms per painted frame by thread: ${topThreads(threadsAtStart, threadsAtEnd, inWindow.length)}`;
  // The same figures without the stream's first second, which holds the page's start-up (the
  // window's first showing, the first decoder, the first paint): how the painting keeps up once running.
  const settled = start + SETTLED_AFTER_MS;
  const settledDelays = painted.filter(([i]) => sentAt[i] >= settled).map(([i, t]) => t - sentAt[i]);
  const settledTasks = (report.tasks ?? []).filter(([t]) => t >= settled && t <= end).map(([, ms]) => ms);
  return {
    breakdown,
    // CPU the engine's processes spent per frame painted while the stream ran: unlike the
    // frame rate, it hardly depends on what else the machine is doing.
    cpuPerFrame: cpuMs / inWindow.length,
    sent,
    painted: painted.length,
    fps: inWindow.length / ((end - start) / 1000),
    ratio: sent ? painted.length / sent : 0,
    p50: pct(delays, 50),
    p99: pct(delays, 99),
    settledP99: pct(settledDelays, 99),
    // Tasks are recorded above 16 ms only: none means 16 at most.
    settledLongestTask: Math.max(16, ...settledTasks),
    maxGap,
    longestTask: report.longestTaskMs ?? NaN,
    log: report.log ?? [],
    connections: relay.connections.length,
  };
}

/** What makes a run's figures suspect: a reconnect or reload of the page, its errors and warnings. */
function notes(r, hostLog = '') {
  const out = [];
  if (r.connections > 1) out.push(`the page connected ${r.connections} times: figures of the first connection only`);
  for (const line of hostLog.split('\n')) if (line.includes('web 进程已退出')) out.push(`vistel: ${line.trim()}`);
  // The decoding place only when it is not the worker: every run would say so otherwise.
  out.push(...r.log.filter((line) => !(line.startsWith('log:') && line.endsWith('worker'))));
  return out;
}

/** mode: paint, decode, or record (painting while the page records the stream, by turns). */
async function inVistel(clip, mode) {
  const relay = await startRelay({ clipDir, streamOptions: { clip, previews: 0, auto: false } });
  const host = await startVistel({ relayPort: relay.port, bin: vistelBin });
  try {
    const probe = mode === 'record' ? 'paint' : mode;
    const ws = `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=bench&serial=BENCH&paint_probe=${probe}${process.env.PAGE_PAINT_RENDER === '1' ? '&paint_probe_render=1' : ''}`;
    host.send({ cmd: 'open', id: 'o1', window_id: 'bench', lease_id: 'L', serial: 'BENCH', ws_url: ws, remote_url: 'ws://10.0.0.1:7000/device' });
    const r = mode === 'record' ? await recordInTurns(relay, clip, host.pid) : await measure(relay, clip, undefined, host.pid);
    r.notes = notes(r, host.log());
    const starts = host.log().split('[Window] 开始录屏').length - 1;
    if (mode === 'record' && starts < recordTurns) r.notes.push(`the page recorded ${starts} of ${recordTurns} turns: figures are suspect`);
    return r;
  } finally {
    await host.stop();
    await relay.close();
  }
}

/** The recording run: painting while the page records by turns, with each turn's figures. */
async function recordInTurns(relay, clip, pid) {
  const r = await recordingInTurns({ relay, clip, pid, pairs: recordTurns, turnMs: recordTurnMs });
  r.connections = relay.connections.length;
  r.breakdown =
    `turns (recording marked *) cpu ms per painted frame, frames: ${r.turns.map((t) => `${t.recording ? '*' : ''}${n(t.cpuPerFrame, 2)}/${t.frames}`).join(' ')}` +
    `; each recording turn against the turns around it: ${r.ratios.map((x) => n(x, 3)).join(' ')}` +
    `; what recording adds, ms per painted frame by thread: ${r.addedByThread
      .slice(0, 8)
      .map(([name, ms]) => `${name} ${ms >= 0 ? '+' : ''}${n(ms, 3)}`)
      .join(', ')}`;
  return r;
}

/** Two device windows in one vistel, each with its own 720×1280 @ 30 stream; memory halfway. */
async function twoWindowsInVistel(webProcess) {
  const clip = 'baseline_720x1280_30';
  const relays = [await startRelay({ clipDir, streamOptions: { clip, previews: 0, auto: false } }), await startRelay({ clipDir, streamOptions: { clip, previews: 0, auto: false } })];
  const host = await startVistel({ relayPort: relays[0].port, bin: vistelBin, env: { VISTEL_BENCH_WEB_PROCESS: webProcess } });
  let pss = { mb: NaN, parts: [] };
  try {
    relays.forEach((relay, i) => {
      const ws = `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=bench${i}&serial=BENCH${i}&paint_probe=paint`;
      const rect = { x: 20 + i * 560, y: 20, w: 450, h: 800 };
      host.send({ cmd: 'open', id: `o${i}`, window_id: `bench${i}`, lease_id: `L${i}`, serial: `BENCH${i}`, ws_url: ws, remote_url: `ws://10.0.0.${i + 1}:7000/device`, params: JSON.stringify({ rect }) });
    });
    const [a, b] = await Promise.all(relays.map((relay, i) => measure(relay, clip, i === 0 ? () => (pss = treePss(host.pid)) : undefined)));
    for (const line of [...notes(a, host.log()), ...notes(b)]) console.error(`  two windows ${webProcess}: ${line}`);
    console.error(`  two windows ${webProcess}: PSS in MB: ${pss.parts.join('; ')}`);
    return { a, b, pssMb: pss.mb };
  } finally {
    await host.stop();
    for (const relay of relays) await relay.close();
  }
}

async function inChromium(browser, clip, mode) {
  const v = await openViewer(browser, {
    stream: { clip, previews: 0, auto: false },
    globals: (relay) => ({ wsURL: `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=w-1&serial=DEV1&paint_probe=${mode}` }),
  });
  try {
    const r = await measure(v.relay, clip);
    r.notes = notes(r);
    return r;
  } finally {
    await v.close();
  }
}

const clips = [
  { clip: 'baseline_720x1280_30', key: '720p30' },
  { clip: 'high_1080x1920_60', key: '1080p60' },
];
const browser = await launchBrowser();
const results = {};
// Runs that saw no frame: their figures would read as zero, so the benchmark fails instead.
const empty = [];
console.log('engine     clip                  mode     sent  painted  fps    painted/sent  delay.p50  delay.p99  max.gap(ms)');
for (const { clip, key } of clips) {
  for (const mode of ['paint', 'decode', 'record']) {
    for (const [engine, run] of [
      ['webkit', () => inVistel(clip, mode)],
      ['chromium', () => inChromium(browser, clip, mode)],
    ]) {
      // Recording is measured where it matters, in vistel at 1080p60.
      if (mode === 'record' && (engine !== 'webkit' || key !== '1080p60')) continue;
      if (!wanted(`${engine}.${key}.${mode}`)) continue;
      const r = await run();
      results[`${engine}.${key}.${mode}`] = r;
      if (!r.painted) empty.push(`${engine}.${key}.${mode}`);
      const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
      console.log(
        `${engine.padEnd(10)} ${clip.padEnd(21)} ${mode.padEnd(7)} ${String(r.sent).padStart(5)} ${String(r.painted).padStart(8)}  ${f(r.fps).padStart(5)}  ${f(r.ratio, 2).padStart(12)}  ${f(r.p50).padStart(9)}  ${f(r.p99).padStart(9)}  ${f(r.maxGap, 0).padStart(10)}`,
      );
      for (const line of r.notes) console.error(`  ${engine} ${clip} ${mode}: ${line}`);
      console.error(`  ${engine} ${clip} ${mode}: ${r.breakdown}, cpu per frame ${n(r.cpuPerFrame)} ms`);
    }
  }
}
await browser.close();

console.log('two windows in vistel (720x1280 @ 30 each)   web processes  a.painted/sent  b.painted/sent  pss(MB)');
const two = {};
for (const webProcess of ['separate', 'shared']) {
  if (!wanted(`two.${webProcess}`)) continue;
  const r = await twoWindowsInVistel(webProcess);
  two[webProcess] = r;
  if (!r.a.painted || !r.b.painted) empty.push(`two.${webProcess}`);
  console.log(`${''.padEnd(45)} ${webProcess.padEnd(13)}  ${r.a.ratio.toFixed(2).padStart(14)}  ${r.b.ratio.toFixed(2).padStart(14)}  ${r.pssMb.toFixed(0).padStart(7)}`);
}

if (empty.length) {
  console.error(`page_paint: no frame painted in ${empty.join(', ')}; no result`);
  process.exit(1);
}

const g = (k, field) => results[k]?.[field];
// Each goal beside its figure (WebKitGTK in vistel is the engine the goals are for).
const goals = [
  ['webkit_1080p60_ratio', '1080x1920 @ 60 painted/sent', g('webkit.1080p60.paint', 'ratio'), 'min', 0.97, 2],
  ['webkit_1080p60_p50_ms', '1080x1920 @ 60 arrival→paint p50 ms', g('webkit.1080p60.paint', 'p50'), 'max', 33, 0],
  ['webkit_1080p60_p99_ms', '1080x1920 @ 60 arrival→paint p99 ms', g('webkit.1080p60.paint', 'p99'), 'max', 100, 0],
  ['webkit_1080p60_longest_task_ms', '1080x1920 @ 60 longest page task ms', g('webkit.1080p60.paint', 'longestTask'), 'max', 50, 0],
  ['webkit_720p30_ratio', '720x1280 @ 30 painted/sent', g('webkit.720p30.paint', 'ratio'), 'min', 1.0, 2],
  ['webkit_1080p60_record_ratio', '1080x1920 @ 60 recording: painted/sent', g('webkit.1080p60.record', 'ratio'), 'min', 0.99, 2],
  // CPU per painted frame, recording against not, in turns in one page: what the recording adds.
  ['webkit_1080p60_record_cpu_vs_paint', '1080x1920 @ 60 recording: cpu/frame vs not', g('webkit.1080p60.record', 'cpuVsPaint'), 'max', 1.05, 2],
  ['webkit_720p30_p50_ms', '720x1280 @ 30 arrival→paint p50 ms', g('webkit.720p30.paint', 'p50'), 'max', 20, 0],
  ...['separate', 'shared'].flatMap((w) => [
    [`webkit_two_720p30_${w}_ratio_a`, `two windows ${w}: a painted/sent`, two[w]?.a.ratio, 'min', 0.99, 2],
    [`webkit_two_720p30_${w}_ratio_b`, `two windows ${w}: b painted/sent`, two[w]?.b.ratio, 'min', 0.99, 2],
  ]),
];
// The memory of two windows, shared web process against separate ones, is reported without a
// goal: the shared libraries count once either way, which keeps the figure near 0.86 at best.
// Compared as printed: 0.995 painted/sent shows as 1.00.
const met = ([, , figure, side, goal, digits]) => {
  if (!Number.isFinite(figure)) return null;
  const shown = Number(figure.toFixed(digits));
  return side === 'min' ? shown >= goal : shown <= goal;
};
console.log('goals (WebKitGTK in vistel)                  figure   goal');
for (const goal of goals) {
  const [, name, figure, side, target, digits] = goal;
  const ok = met(goal);
  console.log(`${name.padEnd(44)} ${n(figure, digits).padStart(7)}   ${side === 'min' ? '>=' : '<='} ${target}   ${ok === null ? '-' : ok ? 'met' : 'NOT met'}`);
}

const settled = g('webkit.1080p60.paint', 'settledP99');
if (Number.isFinite(settled)) {
  console.log(
    `without the stream's first second: 1080x1920 @ 60 arrival→paint p99 ${n(settled, 0)} ms, ` +
      `longest page task ${n(g('webkit.1080p60.paint', 'settledLongestTask'), 0)} ms (16: none longer)`,
  );
}

const value = g('webkit.1080p60.paint', 'fps');
const reference = g('chromium.1080p60.paint', 'fps');
const extra = [];
for (const engine of ['webkit', 'chromium']) {
  for (const key of ['1080p60', '720p30']) {
    for (const mode of ['paint', 'decode']) {
      const k = `${engine}.${key}.${mode}`;
      const tag = `${engine}_${key}${mode === 'decode' ? '_decode' : ''}`;
      extra.push(`${tag}_fps=${n(g(k, 'fps'))}`, `${tag}_ratio=${n(g(k, 'ratio'), 2)}`, `${tag}_p50_ms=${n(g(k, 'p50'))}`, `${tag}_p99_ms=${n(g(k, 'p99'))}`);
    }
  }
}
for (const key of ['1080p60', '720p30']) extra.push(`webkit_${key}_cpu_ms_per_frame=${n(g(`webkit.${key}.paint`, 'cpuPerFrame'))}`);
extra.push(
  `webkit_1080p60_record_fps=${n(g('webkit.1080p60.record', 'fps'))}`,
  `webkit_1080p60_record_ratio=${n(g('webkit.1080p60.record', 'ratio'), 2)}`,
  `webkit_1080p60_record_cpu_ms_per_frame=${n(g('webkit.1080p60.record', 'cpuPerFrame'))}`,
);
for (const engine of ['webkit', 'chromium']) extra.push(`${engine}_1080p60_longest_task_ms=${n(g(`${engine}.1080p60.paint`, 'longestTask'))}`);
extra.push(
  `webkit_1080p60_settled_p99_ms=${n(g('webkit.1080p60.paint', 'settledP99'))}`,
  `webkit_1080p60_settled_longest_task_ms=${n(g('webkit.1080p60.paint', 'settledLongestTask'))}`,
);
for (const webProcess of ['separate', 'shared']) {
  const r = two[webProcess] ?? { a: {}, b: {} };
  extra.push(`webkit_two_720p30_${webProcess}_ratio_a=${n(r.a.ratio, 2)}`, `webkit_two_720p30_${webProcess}_ratio_b=${n(r.b.ratio, 2)}`, `webkit_two_720p30_${webProcess}_pss_mb=${n(r.pssMb, 0)}`);
}
extra.push(`webkit_two_shared_vs_separate_memory=${n(two.shared?.pssMb / two.separate?.pssMb, 2)}`);
for (const goal of goals) {
  const ok = met(goal);
  extra.push(`${goal[0]}_goal=${goal[3]}${goal[4]}`, `${goal[0]}_met=${ok === null ? 'nan' : ok ? 'yes' : 'no'}`);
}
extra.push(`met=${goals.every((goal) => met(goal)) ? 'yes' : 'no'}`);
console.log(`BENCH name=page_paint value=${n(value)} unit=fps reference=${n(reference)} ratio=${n(value / reference, 2)} ${extra.join(' ')}`);
