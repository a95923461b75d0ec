// Recording in vistel's own WebKitGTK window on a private X server, driven with real X input:
// the record button and its shortcut, a rotation mid-recording, a host killed mid-recording and a
// window closed while recording. Every file is read back by ffprobe and decoded by ffmpeg, and
// its samples are checked byte for byte against the units the relay sent.
import { existsSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { findVistel } from './vistel.js';
import { FRAME, measureLayout, openDeviceWindow } from './window.js';
import { missingXTools, startXServer } from './xserver.js';
import { decodeErrors, probe, sampleOf, sha256 } from '../unit/support/mp4Probe.js';

const WINDOW_TEST_MS = 180000;
// How long each recording runs: a few fragments (one every two seconds).
const RECORD_MS = 5000;
// The recording a kill cuts off: long enough that whole fragments reached the file before it.
const KILLED_AFTER_MS = 7000;
// Units on their way to the page when the recording stops.
const IN_FLIGHT = 8;

const skipReason = !findVistel() ? 'no vistel build with its page server' : missingXTools();
if (skipReason) console.warn(`[vistel-record] real-window tests skipped: ${skipReason}`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(skipReason)('recording in a vistel window', () => {
  let xs;
  let clipDir;
  let serialCount = 0;
  beforeAll(async () => {
    clipDir = globalThis.__vistelTestPaths.clipDir;
    xs = await startXServer({ width: 1920, height: 1080, workArea: { w: 1920, h: 1040 } });
  }, WINDOW_TEST_MS);
  afterAll(async () => {
    await xs?.stop();
  }, WINDOW_TEST_MS);

  /** A window and the relay's units as sent, with their times; files(): its recordings. */
  async function withWindow(fn, options = {}) {
    const serial = `rec-${process.pid}-${++serialCount}`;
    const win = await openDeviceWindow(xs, { clipDir, serial, ...options });
    const folder = path.join(win.host.programDir, 'recordings', serial);
    const sent = [];
    win.relay.on('unit', (u) => sent.push({ at: Date.now(), key: u.key, hash: sha256(sampleOf(u.data)) }));
    const files = () => (existsSync(folder) ? readdirSync(folder).sort().map((n) => path.join(folder, n)) : []);
    try {
      await fn({ win, sent, files, serial });
    } catch (e) {
      e.message += `\n--- vistel.log (end) ---\n${win.host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await win.close().catch(() => {});
    }
  }

  /** Where the element the selector finds is on the screen, laid out at the window's size (the
   * layout is measured in chromium, which takes a while: measure before the clicks are timed). */
  async function spot(win, selector) {
    const g = await win.geometry();
    const at = await measureLayout(
      { width: g.w - 2 * FRAME, height: g.h - 2 * FRAME },
      (s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      },
      selector,
    );
    return { x: Math.round(g.x + FRAME + at.x), y: Math.round(g.y + FRAME + at.y) };
  }

  const click = (p) => xs.xdotool('mousemove', p.x, p.y, 'click', 1);

  const saved = (win) => (win.host.log().match(/\[Window\] 录屏已保存: /g) ?? []).length;

  /** The file plays, and its samples are a run of the sent units without a gap: their hashes,
   * where the run starts among the units sent, and the file's duration. */
  function checkFile(file, sent, { from = 0 } = {}) {
    const p = probe(file);
    expect(decodeErrors(file), file).toBe('');
    const video = p.packets.filter((k) => k.stream === 'video');
    expect(video.length, file).toBeGreaterThan(0);
    expect(video[0].key).toBe(true);
    const start = sent.findIndex((u, i) => i >= from && u.hash === video[0].hash);
    expect(start, 'first sample among the units sent').toBeGreaterThanOrEqual(0);
    const run = sent.slice(start, start + video.length);
    expect(video.map((k) => k.hash)).toEqual(run.map((u) => u.hash));
    expect(video.map((k) => k.key)).toEqual(run.map((u) => u.key));
    return { p, start, end: start + video.length, frames: video.length, seconds: Number(p.format.duration) };
  }

  // Samples are timed by their arrival at the page: on a machine busier than its cores the page
  // falls behind the relay, and the arrivals spread out over more time than the sending did.
  function expectWallClock(f, sent, fps) {
    const wall = (sent[f.end - 1].at - sent[f.start].at) / 1000 + 1 / fps;
    const load = os.loadavg()[0];
    const share = load < os.cpus().length ? 0.02 : 0.15;
    if (share > 0.02) console.warn(`[vistel-record] load ${load.toFixed(1)}: duration checked within ${share * 100} %`);
    expect(Math.abs(f.seconds - wall), `duration ${f.seconds} s against ${wall} s (load ${load.toFixed(1)})`).toBeLessThanOrEqual(share * wall);
  }

  it('records with the button, and stops with it, every unit sent meanwhile in one file', async () => {
    await withWindow(async ({ win, sent, files }) => {
      const button = await spot(win, '[data-button-id="record"]');
      const startAt = sent.length;
      await click(button);
      await sleep(RECORD_MS);
      const stopAt = sent.length;
      await click(button);
      await waitUntil(() => saved(win) === 1, 20000, 'recording saved');
      expect(files()).toHaveLength(1);
      expect(path.basename(files()[0])).toMatch(/^\d{14}\.mp4$/);
      const f = checkFile(files()[0], sent, { from: startAt });
      // From the first key frame after the press to the press that stopped it.
      const firstKey = sent.findIndex((u, i) => i >= startAt && u.key);
      expect(f.start).toBeLessThanOrEqual(firstKey + 30);
      expect(f.end).toBeGreaterThanOrEqual(stopAt - IN_FLIGHT);
      expect(f.end).toBeLessThanOrEqual(stopAt + IN_FLIGHT);
      expectWallClock(f, sent, 30);
    });
  }, WINDOW_TEST_MS);

  it('starts and stops with Ctrl+Alt+R, and starts a second file when the picture turns', async () => {
    await withWindow(async ({ win, sent, files }) => {
      const startAt = sent.length;
      await xs.xdotool('key', 'ctrl+alt+r');
      await sleep(RECORD_MS / 2);
      const turnAt = sent.length;
      win.relay.stream({ clip: 'baseline_1280x720_30', previews: 0 });
      await sleep(RECORD_MS / 2);
      await xs.xdotool('key', 'ctrl+alt+r');
      await waitUntil(() => saved(win) === 2, 20000, 'both recordings saved');
      const [portrait, landscape] = files();
      expect(files()).toHaveLength(2);
      const a = checkFile(portrait, sent, { from: startAt });
      const b = checkFile(landscape, sent, { from: turnAt });
      expect(a.p.streams[0]).toMatchObject({ width: 720, height: 1280 });
      expect(b.p.streams[0]).toMatchObject({ width: 1280, height: 720 });
      // The portrait file runs to the turn: nothing of the picture is lost between the files.
      expect(a.end).toBeGreaterThanOrEqual(turnAt - IN_FLIGHT);
      expect(b.start).toBeLessThanOrEqual(turnAt + IN_FLIGHT);
    });
  }, WINDOW_TEST_MS);

  it('leaves a file that plays to its last fragment when vistel is killed mid-recording', async () => {
    await withWindow(async ({ win, sent, files }) => {
      const button = await spot(win, '[data-button-id="record"]');
      const startAt = sent.length;
      await click(button);
      await sleep(KILLED_AFTER_MS);
      process.kill(win.host.pid, 'SIGKILL');
      await sleep(500);
      expect(files()).toHaveLength(1);
      const f = checkFile(files()[0], sent, { from: startAt });
      // The file starts at a key frame (up to a second in) and a fragment of two seconds reaches it
      // once the next begins: at most about four seconds are lost.
      expect(f.frames).toBeGreaterThanOrEqual(((KILLED_AFTER_MS - 4000) / 1000) * 30);
    });
  }, WINDOW_TEST_MS);

  it('finishes the file when the window is closed while recording', async () => {
    await withWindow(async ({ win, sent, files }) => {
      const [button, close] = [await spot(win, '[data-button-id="record"]'), await spot(win, '.vt-close-btn')];
      const startAt = sent.length;
      await click(button);
      await sleep(RECORD_MS);
      const closeAt = sent.length;
      await click(close);
      await win.host.waitForMessage((m) => m.event === 'window_closed', 20000);
      await waitUntil(() => saved(win) === 1, 20000, 'recording saved');
      const f = checkFile(files()[0], sent, { from: startAt });
      expect(f.end).toBeGreaterThanOrEqual(closeAt - IN_FLIGHT);
    });
  }, WINDOW_TEST_MS);
});
