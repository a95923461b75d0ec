// The picture as vistel's own WebKitGTK window shows it on a private X server: streams of each clip
// are painted on the screen and keep moving, and a press on the picture asks the host to sync the
// clipboard.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { findVistel } from './vistel.js';
import { openDeviceWindow, pictureBox, pointIn } from './window.js';
import { missingXTools, startXServer } from './xserver.js';

const WINDOW_TEST_MS = 180000;
const MOVED = 200; // pixels that differ between two grabs of a moving picture, at least

const skipReason = !findVistel() ? 'no vistel build with its page server' : missingXTools();
if (skipReason) console.warn(`[vistel-picture] real-window tests skipped: ${skipReason}`);

const distance = (a, b) => a.reduce((sum, c, i) => sum + Math.abs(c - b[i]), 0);

/** How many pixels of two grabs of the same area differ clearly. */
function changedPixels(a, b) {
  let n = 0;
  for (let y = 0; y < a.length; y++) for (let x = 0; x < a[y].length; x++) if (distance(a[y][x], b[y][x]) > 60) n++;
  return n;
}

/** Distinct colours in a grab, coarsely: a test picture has many, an empty canvas one. */
function colourCount(rows) {
  const seen = new Set();
  for (const row of rows) for (const [r, g, b] of row) seen.add(`${r >> 5},${g >> 5},${b >> 5}`);
  return seen.size;
}

describe.skipIf(skipReason)('the picture in vistel’s window', () => {
  let xs;
  beforeAll(async () => {
    xs = await startXServer();
  }, WINDOW_TEST_MS);
  afterAll(async () => {
    await xs?.stop();
  }, WINDOW_TEST_MS);

  async function withWindow(clip, fn) {
    const win = await openDeviceWindow(xs, { clipDir: globalThis.__vistelTestPaths.clipDir, clip });
    try {
      await fn(win);
    } catch (e) {
      e.message += `\n--- vistel.log (end) ---\n${win.host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await win.close();
    }
  }

  it.each([
    ['baseline_720x1280_30', 720 / 1280],
    ['high_1080x1920_60', 1080 / 1920],
  ])('paints %s on the screen and keeps painting it', async (clip, aspect) => {
    await withWindow(clip, async (win) => {
      const box = pictureBox(await win.geometry(), aspect);
      const grab = () => xs.area(Math.round(box.x) + 2, Math.round(box.y) + 2, Math.round(box.w) - 4, Math.round(box.h) - 4);
      // The test picture moves: consecutive grabs of a painted stream differ, an empty or frozen
      // canvas never does. Watched for a few seconds, so a page that dies after its first
      // pictures fails too.
      let last = await grab();
      let moves = 0;
      await waitUntil(
        async () => {
          const next = await grab();
          if (colourCount(next) > 4 && changedPixels(last, next) > MOVED) moves++;
          last = next;
          return moves >= 5;
        },
        20000,
        `${clip} moving on the screen`,
      );
      expect(win.host.log()).not.toContain('web 进程已退出');
      expect(win.relay.connections).toHaveLength(1);
    });
  }, WINDOW_TEST_MS);

  it('asks the host to sync the clipboard on a press on the picture', async () => {
    await withWindow('baseline_720x1280_30', async (win) => {
      const syncs = () => win.host.messages.filter((m) => m.event === 'trigger_pc_clipboard_sync' && m.serial === 'D1').length;
      const before = syncs();
      await new Promise((r) => setTimeout(r, 300)); // past the 200 ms spacing of syncs
      const p = pointIn(pictureBox(await win.geometry(), 720 / 1280), 0.3, 0.6);
      await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
      await waitUntil(() => syncs() > before, 10000, 'clipboard sync event');
      // The press itself still reached the device.
      await waitUntil(() => win.relay.messages('control_touch').length >= 2, 10000, 'touch down and up');
    });
  }, WINDOW_TEST_MS);
});
