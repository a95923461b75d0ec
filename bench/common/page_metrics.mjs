// Figures the page benchmarks share: what a process tree costs (CPU, per-thread CPU, PSS) from
// /proc, and what the page's paint probe reports about the frames a relay sent.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export const n = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'nan');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const pct = (xs, p) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

/** A process and all its descendants. */
export function processTree(root) {
  const parentOf = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of parentOf) if (ppid === pids[i]) pids.push(pid);
  return pids;
}

/** Proportional set size of a process and all its descendants, in MB, with each process's share
 * by name and kind (anon: heaps, JS, decoder and canvas buffers; file: code and data of libraries,
 * counted once over all processes that map them; shmem: buffers shared with the window host). */
export function treePss(root) {
  let kb = 0;
  const parts = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0) / 1024;
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      kb += field('Pss') * 1024;
      parts.push(`${name} ${field('Pss').toFixed(0)} (rss ${field('Rss').toFixed(0)}, anon ${field('Pss_Anon').toFixed(0)}, file ${field('Pss_File').toFixed(0)}, shmem ${field('Pss_Shmem').toFixed(0)})`);
    } catch {
      // gone meanwhile
    }
  }
  return { mb: kb / 1024, parts };
}

const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

/** CPU time a process and all its descendants have used, in ms (threads included). */
export function treeCpuMs(root) {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks * TICK_MS;
}

/** Per thread of a process tree, keyed "process/thread (tid)": [CPU ms from clock ticks, ms runnable
 * but waiting for a CPU, ms on a CPU to the nanosecond (schedstat, for spans too short for ticks)]. */
export function threadCpuMs(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
      const proc = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const tid of tids) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        // schedstat: time on a CPU and time runnable but waiting for one, in ns.
        const [runNs, waitNs] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
        out.set(`${proc}/${name} (${tid})`, [(Number(fields[11]) + Number(fields[12])) * TICK_MS, waitNs / 1e6, runNs / 1e6]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** A threadCpuMs key without the thread's numbers: the decoder's or llvmpipe's several threads
 * count as one. */
export const threadGroup = (key) => key.replace(/ \(\d+\)$/, '').replace(/[-:]?\d+$/, '#');

/** The threads that used the most CPU between two threadCpuMs samples, as ms per painted frame,
 * names with their numbers dropped and summed (the decoder's or llvmpipe's several threads), each
 * with the time it was ready to run but had no CPU (the machine's other work) per frame. */
export function topThreads(before, after, frames, count = 12) {
  const byName = new Map();
  for (const [key, [cpu, wait]] of after) {
    const name = threadGroup(key);
    const [cpu0, wait0] = before.get(key) ?? [0, 0];
    const sum = byName.get(name) ?? [0, 0];
    byName.set(name, [sum[0] + cpu - cpu0, sum[1] + wait - wait0]);
  }
  return [...byName]
    .filter(([, [cpu]]) => cpu > 0)
    .sort((a, b) => b[1][0] - a[1][0])
    .slice(0, count)
    .map(([name, [cpu, wait]]) => `${name} ${n(cpu / frames)}/${n(wait / frames)}`)
    .join(', ');
}

/** Asks the page's paint probe (behind the relay) for its records. */
export async function probeReport(relay) {
  relay.clear();
  relay.send({ type: 'paint_probe_report' });
  return (await relay.waitForMessage('paint_probe', 20000)).msg;
}

/** The frames a stream sent from `start` (sentAt: send time by unit index) against what the probe
 * painted: all painted ones, those painted before `end`, and each one's send→paint delay in ms. */
export function paintedFrames(report, sentAt, start, end) {
  const sent = sentAt.filter((t) => t >= start).length;
  const painted = report.painted.filter(([i]) => sentAt[i] !== undefined);
  const inWindow = painted.filter(([, t]) => t <= end);
  const delays = painted.map(([i, t]) => t - sentAt[i]);
  return { sent, painted, inWindow, delays };
}

/** The X server's process for a display such as ":99" (an Xvfb or Xorg whose arguments name it). */
export function xServerPid(display) {
  const number = /^[^:]*:(\d+)/.exec(display ?? '')?.[1];
  if (number === undefined) return null;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (/^(Xvfb|Xorg|X)$/.test(path.basename(args[0])) && args.includes(`:${number}`)) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}
