// A broken or hostile relay against vistel's own WebKitGTK window on a private X server: the
// picture keeps moving through every bad message, nothing is fetched, the web process gives its
// memory back, the window follows a device that turns, and a pooled window shown for another
// device shows nothing of the last one.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startRelay } from '../../../../tools/relay-sim/src/relay.js';
import { waitUntil } from './harness.js';
import { expectDocumentedTypes, hostileCases } from './hostileMessages.js';
import { startVistel, findVistel } from './vistel.js';
import { FRAME, REMOTE, SIDEBAR, TITLE_BAR, openDeviceWindow, pictureBox } from './window.js';
import { missingXTools, startXServer } from './xserver.js';

const WINDOW_TEST_MS = 180000;
const RESUME_MS = 1000;

const skipReason = !findVistel() ? 'no vistel build with its page server' : missingXTools();
if (skipReason) console.warn(`[vistel-hostile] real-window tests skipped: ${skipReason}`);

/** Distinct colours in raw RGB, coarsely: a test picture has many, an empty canvas one or two. */
function colours(rgb) {
  const seen = new Set();
  for (let i = 0; i < rgb.length; i += 3 * 7) seen.add(`${rgb[i] >> 5},${rgb[i + 1] >> 5},${rgb[i + 2] >> 5}`);
  return seen.size;
}

/** Resident memory of the host's web processes, in MB. */
function webProcessMB(hostPid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,comm='], { encoding: 'utf8' });
  const rows = out
    .trim()
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .map(([pid, ppid, rss, comm]) => ({ pid: Number(pid), ppid: Number(ppid), rss: Number(rss), comm }));
  const family = new Set([hostPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const r of rows) if (family.has(r.ppid) && !family.has(r.pid)) grew = family.add(r.pid);
  }
  return rows.filter((r) => family.has(r.pid) && r.comm.startsWith('WebKitWebProces')).reduce((sum, r) => sum + r.rss, 0) / 1024;
}

describe.skipIf(skipReason)('vistel’s window against a hostile relay', () => {
  let xs;
  beforeAll(async () => {
    xs = await startXServer();
  }, WINDOW_TEST_MS);
  afterAll(async () => {
    await xs?.stop();
  }, WINDOW_TEST_MS);

  const clipDir = () => globalThis.__vistelTestPaths.clipDir;

  async function withWindow(fn) {
    const win = await openDeviceWindow(xs, { clipDir: clipDir() });
    try {
      await fn(win);
    } catch (e) {
      e.message += `\n--- vistel.log (end) ---\n${win.host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await win.close();
    }
  }

  /** The picture moves within ms: two grabs of its middle differ. */
  async function pictureMoves(box, ms) {
    const s = 160;
    const frames = await xs.record(Math.round(box.x + box.w / 2 - s / 2), Math.round(box.y + box.h / 2 - s / 2), s, s, ms / 1000, 20);
    return frames.some((f, i) => i > 0 && colours(f) > 4 && !f.equals(frames[i - 1]));
  }

  it('keeps the picture moving through every bad message, fetches nothing and gives memory back', async () => {
    await withWindow(async (win) => {
      const box = pictureBox(await win.geometry(), 720 / 1280);
      expect(await pictureMoves(box, 2000)).toBe(true);
      const before = webProcessMB(win.host.pid);
      for (const [what, message] of hostileCases(win.relay.port)) {
        win.relay.sendText(typeof message === 'string' ? message : JSON.stringify(message));
        expect(await pictureMoves(box, RESUME_MS), `picture moving within ${RESUME_MS} ms after ${what}`).toBe(true);
      }
      // Nothing of the refused messages stayed: a valid quality change goes out with the lease.
      win.relay.send({ type: 'quality_changed', presetName: 'smooth', maxSize: 720, fps: 24, bitrate: 1500000 });
      const cs = await win.relay.waitForMessage((e) => e.type === 'control_change_size' && e.msg.payload.maxSize === 720);
      expect(cs.msg).toMatchObject({ lease_id: 'L1', payload: { serial: 'D1', fps: 24, bitrate: 1500000 } });
      expect(win.relay.httpRequests).toEqual([]);
      // The engine's collector runs when it will: memory has a few seconds to come back.
      let after = 0;
      await waitUntil(
        async () => {
          after = webProcessMB(win.host.pid);
          return after - before < 50;
        },
        20000,
        'web process memory back within 50 MB',
      ).catch((e) => {
        throw new Error(`${e.message}: ${before.toFixed(0)} MB before, ${after.toFixed(0)} MB after`);
      });
      expect(win.host.log()).not.toContain('web 进程已退出');
      expectDocumentedTypes(win.relay);
    });
  }, WINDOW_TEST_MS);

  it('turns the window when the device turns mid-stream', async () => {
    await withWindow(async (win) => {
      // The same socket, the same decoder: three seconds portrait, then a new SPS for landscape.
      win.relay.stream({ clip: 'rotating_720x1280_30', previews: 0 });
      const g = await win.settle((f) => f.w > f.h, 30000);
      const aspect = (g.w - 2 * FRAME - SIDEBAR) / (g.h - 2 * FRAME - TITLE_BAR);
      expect(aspect).toBeCloseTo(1280 / 720, 1);
      expect(await pictureMoves(pictureBox(g, 1280 / 720), RESUME_MS)).toBe(true);
      expectDocumentedTypes(win.relay);
    });
  }, WINDOW_TEST_MS);

  it('shows nothing of the last device when a pooled window is shown for the next one', async () => {
    const relay = await startRelay({ clipDir: clipDir(), streamOptions: { previews: 0 } });
    const host = await startVistel({ relayPort: relay.port, env: xs.env });
    try {
      const pooledConn = async () => {
        await waitUntil(() => relay.connections.some((c) => c.open && c.url.includes('__idle_1__')), 40000, 'the pooled page’s socket');
        return relay.connections.filter((c) => c.open && c.url.includes('__idle_1__')).at(-1);
      };
      host.send({ cmd: 'preload', id: 'p1', placeholders: ['__idle_1__'] });
      await host.waitForMessage((m) => m.id === 'p1', 40000);
      const conn = await pooledConn();
      const rect = { x: 100, y: 100, w: 464, h: 776 };
      const bind = async (n, serial) => {
        host.send({ cmd: 'show', id: `s${n}`, window_id: `w${n}`, lease_id: `L${n}`, placeholder: '__idle_1__', serial, rect, ws_url: '', remote_url: REMOTE });
        const ready = await host.waitForMessage((m) => m.event === 'window_ready' && m.window_id === `w${n}`, 40000);
        await host.waitForMessage((m) => m.id === `s${n}`, 40000);
        return ready.hwnd;
      };
      const adopt = (n, serial) => {
        relay.send({ type: 'switch_result', ok: true, lease_id: `L${n}`, serial, ws_url: REMOTE, local_key: serial, screen_width: 720, screen_height: 1280, initial_sized: true }, conn.id);
        relay.stream({}, conn.id);
      };

      const handle = await bind(1, 'A');
      adopt(1, 'A');
      const g = await (async () => {
        let last;
        await waitUntil(async () => (last = await xs.geometry(handle)).w > 0, 10000, 'window on screen');
        return last;
      })();
      const box = pictureBox(g, 720 / 1280);
      const s = 160;
      const spot = [Math.round(box.x + box.w / 2 - s / 2), Math.round(box.y + box.h / 2 - s / 2), s, s];
      await waitUntil(async () => (await xs.record(...spot, 0.3, 10)).some((f) => colours(f) > 4), 30000, 'device A’s picture');

      host.send({ cmd: 'hide', id: 'h1', window_id: 'w1', lease_id: 'L1' });
      await host.waitForMessage((m) => m.id === 'h1', 20000);
      relay.stopStream(conn.id);
      await new Promise((r) => setTimeout(r, 500));

      // Recording from before the show until well after it, at 50 frames a second.
      const recording = xs.record(...spot, 1.2, 50);
      await new Promise((r) => setTimeout(r, 200));
      await bind(2, 'B');
      const frames = await recording;
      const painted = frames.map((f, i) => [i, colours(f)]).filter(([, n]) => n > 4);
      // The page blanked its picture, and that blank frame was on screen, before the window went:
      // what the engine presents again at the show, before anything new, is blank too.
      expect(painted.length, `frames with a picture in them: ${JSON.stringify(painted)} of ${frames.length}`).toBe(0);

      // And the next device's picture does come.
      adopt(2, 'B');
      await waitUntil(async () => (await xs.record(...spot, 0.3, 10)).some((f) => colours(f) > 4), 30000, 'device B’s picture');
      expectDocumentedTypes(relay);
    } catch (e) {
      e.message += `\n--- vistel.log (end) ---\n${host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await host.stop();
      await relay.close();
    }
  }, WINDOW_TEST_MS);
});
