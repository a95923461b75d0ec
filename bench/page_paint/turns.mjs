// What recording costs the painting, measured in turns in one page: the stream runs on while the
// page records by turns, and each turn with recording is set against the turns without it on
// either side. One page, one process tree, one warmed-up engine: the spread between separate runs
// (the page's thread alone moves by more than the whole budget from run to run) stays out of the
// figure, and a drift in the machine's speed cancels.
import { pct, probeReport, sleep, threadCpuMs, threadGroup } from '../common/page_metrics.mjs';

const WARM_UP_MS = 1000; // the stream's start, left out
// A recording's file begins at a key frame (one a second in the clips), and its start and its
// stop (the last fragment, the file's close) do work once: each turn begins this long after the
// switch, so it holds what recording costs per frame and nothing else.
const SWITCH_MS = 1200;
const DRAIN_MS = 2000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** What recording adds per painted frame, thread by thread: ms per frame in the turns with it
 * less ms per frame in the turns without, the largest first. */
function addedByThread(turns) {
  const perFrame = (list) => {
    const frames = list.reduce((sum, t) => sum + t.frames, 0);
    const out = new Map();
    for (const t of list) for (const [name, ms] of t.threads) out.set(name, (out.get(name) ?? 0) + ms / frames);
    return out;
  };
  const on = perFrame(turns.filter((t) => t.recording));
  const off = perFrame(turns.filter((t) => !t.recording));
  return [...new Set([...on.keys(), ...off.keys()])]
    .map((name) => [name, (on.get(name) ?? 0) - (off.get(name) ?? 0)])
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]));
}

/** pairs turns with recording, each between two without. Answers per-frame figures of the turns
 * with recording, `cpuVsPaint` (the median over the turns of CPU per painted frame against the
 * mean of the two turns around it) and each turn's figures in `turns`. */
export async function recordingInTurns({ relay, clip, pid, pairs, turnMs }) {
  const conn = await relay.waitForConnection(1, 40000);
  await relay.waitForMessage('start_all_streams', 40000);
  const sentAt = [];
  relay.on('unit', (u) => {
    if (u.conn === conn) sentAt[u.index - 1] = Date.now();
  });
  relay.stopStream();
  relay.stream({ clip, previews: 0 });
  await sleep(WARM_UP_MS);
  const turns = [];
  const turn = async (recording) => {
    const from = Date.now();
    const before = threadCpuMs(pid);
    await sleep(turnMs);
    // Time on a CPU to the nanosecond: a turn is too short for clock ticks.
    const threads = new Map();
    for (const [key, [, , runMs]] of threadCpuMs(pid)) {
      const name = threadGroup(key);
      threads.set(name, (threads.get(name) ?? 0) + runMs - (before.get(key)?.[2] ?? 0));
    }
    turns.push({ recording, from, to: Date.now(), threads, cpuMs: [...threads.values()].reduce((a, b) => a + b, 0) });
  };
  const record = async (on) => {
    relay.send({ type: 'paint_probe_record', on });
    await sleep(SWITCH_MS);
  };
  await turn(false);
  for (let k = 0; k < pairs; k++) {
    await record(true);
    await turn(true);
    await record(false);
    await turn(false);
  }
  relay.stopStream();
  await sleep(DRAIN_MS);
  return figures(turns, sentAt, await probeReport(relay));
}

function figures(turns, sentAt, report) {
  const paintedAt = new Map(report.painted.map(([i, t]) => [i, t]));
  for (const t of turns) {
    t.paintedTimes = report.painted
      .map(([, at]) => at)
      .filter((at) => at >= t.from && at <= t.to)
      .sort((a, b) => a - b);
    t.frames = t.paintedTimes.length;
    t.cpuPerFrame = t.cpuMs / t.frames;
  }
  const ratios = [];
  turns.forEach((t, k) => {
    if (t.recording) ratios.push(t.cpuPerFrame / ((turns[k - 1].cpuPerFrame + turns[k + 1].cpuPerFrame) / 2));
  });
  const on = turns.filter((t) => t.recording);
  const sentOn = [];
  sentAt.forEach((at, i) => {
    if (on.some((t) => at >= t.from && at <= t.to)) sentOn.push(i);
  });
  const delays = sentOn.filter((i) => paintedAt.has(i)).map((i) => paintedAt.get(i) - sentAt[i]);
  let maxGap = 0;
  for (const { paintedTimes: times } of on) for (let k = 1; k < times.length; k++) maxGap = Math.max(maxGap, times[k] - times[k - 1]);
  const seconds = on.reduce((sum, t) => sum + (t.to - t.from), 0) / 1000;
  const framesOn = on.reduce((sum, t) => sum + t.frames, 0);
  return {
    turns,
    ratios,
    cpuVsPaint: median(ratios),
    addedByThread: addedByThread(turns),
    cpuPerFrame: on.reduce((sum, t) => sum + t.cpuMs, 0) / framesOn,
    sent: sentOn.length,
    painted: delays.length,
    ratio: sentOn.length ? delays.length / sentOn.length : 0,
    fps: framesOn / seconds,
    p50: pct(delays, 50),
    p99: pct(delays, 99),
    maxGap,
    log: report.log ?? [],
  };
}
