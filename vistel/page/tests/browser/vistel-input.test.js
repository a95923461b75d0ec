// The page inside vistel's own WebKitGTK window, operated with real X input (xdotool) on a private
// X server: what the user does must reach the relay as the control messages the device expects,
// and the window chrome must size the native window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { findVistel } from './vistel.js';
import { FRAME, REMOTE, measureLayout, openDeviceWindow, pictureBox, pointIn } from './window.js';
import { missingXTools, startXServer } from './xserver.js';

const PORTRAIT = 720 / 1280;
const TOLERANCE = 0.006; // about two pixels of the picture box
// Each case starts its own vistel (sanitized in the test build) and waits for its window and picture.
const WINDOW_TEST_MS = 180000;

const skipReason = !findVistel() ? 'no vistel build with its page server' : missingXTools();
if (skipReason) console.warn(`[vistel-input] real-window tests skipped: ${skipReason}`);

const CONTROL = /^control_(touch|keycode|scroll|text|get_clipboard)$/;
const controls = (relay) => relay.messages().filter((e) => CONTROL.test(e.type ?? '') || e.type === 'request_h264_keyframe');
const touches = (relay) => relay.messages('control_touch').map((e) => e.msg.payload);

function expectNear(actual, expected, what) {
  expect(Math.abs(actual - expected), `${what}: ${actual} vs ${expected}`).toBeLessThanOrEqual(TOLERANCE);
}

describe.skipIf(skipReason)('vistel window under real X input', () => {
  let xs;
  let clipDir;
  beforeAll(async () => {
    clipDir = globalThis.__vistelTestPaths.clipDir;
    xs = await startXServer({ width: 1920, height: 1080, workArea: { w: 1920, h: 1040 } });
  }, WINDOW_TEST_MS);
  afterAll(async () => {
    await xs?.stop();
  }, WINDOW_TEST_MS);

  async function withWindow(fn) {
    const win = await openDeviceWindow(xs, { clipDir });
    try {
      await fn(win);
    } catch (e) {
      // The host's own account of the window helps more than the assertion alone.
      e.message += `\n--- vistel.log (end) ---\n${win.host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await win.close();
    }
  }

  it('fits the 450 × 800 window to the 720 × 1280 picture as 464 × 776 around the same centre', async () => {
    await withWindow(async (win) => {
      const g = await win.settle((f) => f.w === 464 && f.h === 776);
      expect(g).toEqual({ x: 93, y: 112, w: 464, h: 776 });
    });
  }, WINDOW_TEST_MS);

  it('sends presses, drags and two-finger presses as normalised touches', async () => {
    // Each case: the X input, then the touches expected as [action, fx, fy, pointerId] from the
    // picture fractions the pointer really landed on.
    const cases = [
      {
        name: 'click in the middle',
        input: async (at) => {
          const p = at(0.5, 0.5);
          await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
          return [[0, p, -2], [1, p, -2]];
        },
      },
      {
        name: 'click near the top-left corner',
        input: async (at) => {
          const p = at(0.02, 0.03);
          await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
          return [[0, p, -2], [1, p, -2]];
        },
      },
      {
        name: 'drag down and right',
        input: async (at) => {
          const [a, b, c] = [at(0.2, 0.3), at(0.5, 0.5), at(0.8, 0.7)];
          await xs.xdotool('mousemove', a.px, a.py, 'mousedown', 1, 'sleep', 0.1, 'mousemove', b.px, b.py, 'sleep', 0.1, 'mousemove', c.px, c.py, 'sleep', 0.1, 'mouseup', 1);
          return [[0, a, -2], ['moves', c, -2], [1, c, -2]];
        },
      },
      {
        name: 'Ctrl held: two fingers mirrored through the centre',
        input: async (at) => {
          const p = at(0.25, 0.4);
          const mirror = { fx: 1 - p.fx, fy: 1 - p.fy };
          await xs.xdotool('mousemove', p.px, p.py, 'keydown', 'ctrl', 'click', 1, 'keyup', 'ctrl');
          return [[0, p, 0], [0, mirror, 1], [1, p, 0], [1, mirror, 1]];
        },
      },
    ];
    await withWindow(async (win) => {
      const box = pictureBox(await win.geometry(), PORTRAIT);
      for (const c of cases) {
        win.relay.clear();
        const expected = await c.input((fx, fy) => pointIn(box, fx, fy));
        const ups = expected.filter(([a]) => a === 1).length;
        await waitUntil(() => touches(win.relay).filter((t) => t.action === 1).length >= ups, 10000, `${c.name}: release`);
        const got = touches(win.relay);
        const downs = got.filter((t) => t.action === 0);
        const moves = got.filter((t) => t.action === 2);
        const releases = got.filter((t) => t.action === 1);
        const check = (t, [, p, id], what) => {
          expect(t.pointerId, `${c.name}: ${what} pointerId`).toBe(id);
          expectNear(t.x, p.fx, `${c.name}: ${what} x`);
          expectNear(t.y, p.fy, `${c.name}: ${what} y`);
          expect(t.serial, c.name).toBe('D1');
        };
        const wantDowns = expected.filter(([a]) => a === 0);
        const wantUps = expected.filter(([a]) => a === 1);
        expect(downs.length, `${c.name}: downs ${JSON.stringify(got)}`).toBe(wantDowns.length);
        expect(releases.length, `${c.name}: ups ${JSON.stringify(got)}`).toBe(wantUps.length);
        downs.forEach((t, i) => check(t, wantDowns[i], 'down'));
        releases.forEach((t, i) => check(t, wantUps[i], 'up'));
        const wantMoves = expected.find(([a]) => a === 'moves');
        if (wantMoves) {
          expect(moves.length, `${c.name}: moves`).toBeGreaterThan(0);
          check(moves.at(-1), wantMoves, 'last move');
        } else {
          expect(moves, c.name).toEqual([]);
        }
        // The envelope names this window and its lease.
        for (const e of win.relay.messages('control_touch')) expect(e.msg).toMatchObject({ window_id: 'w1', lease_id: 'L1' });
      }
    });
  }, WINDOW_TEST_MS);

  it('sends each wheel step as the signs of its motion at the pointer', async () => {
    const cases = [
      { button: 4, name: 'wheel up', h: -1, v: -1 },
      { button: 5, name: 'wheel down', h: -1, v: 1 },
      { button: 6, name: 'wheel left', h: -1, v: -1 },
      { button: 7, name: 'wheel right', h: 1, v: -1 },
    ];
    await withWindow(async (win) => {
      const box = pictureBox(await win.geometry(), PORTRAIT);
      const p = pointIn(box, 0.3, 0.6);
      await xs.xdotool('mousemove', p.px, p.py);
      for (const c of cases) {
        win.relay.clear();
        await xs.xdotool('click', c.button);
        const e = await win.relay.waitForMessage('control_scroll', 10000);
        expect(e.msg.payload, c.name).toMatchObject({ serial: 'D1', h: c.h, v: c.v });
        expectNear(e.msg.payload.x, p.fx, `${c.name} x`);
        expectNear(e.msg.payload.y, p.fy, `${c.name} y`);
        expect(e.msg.id, c.name).toMatch(/^s-\d+$/);
      }
    });
  }, WINDOW_TEST_MS);

  it('sends typed text as text and other keys as Android key codes with the meta state', async () => {
    const down = (keyCode, metaState = 0) => ['control_keycode', { action: 0, keyCode, metaState }];
    const up = (keyCode, metaState = 0) => ['control_keycode', { action: 1, keyCode, metaState }];
    // Whether a modifier's own release still counts the modifier as held differs between engines.
    const release = (keyCode) => ['control_keycode', { action: 1, keyCode }];
    const text = (t) => ['control_text', { text: t }];
    const cases = [
      { keys: ['type', 'hi'], want: [text('h'), text('i')] },
      { keys: ['key', 'Return'], want: [down(66), up(66)] },
      { keys: ['key', 'BackSpace'], want: [down(67), up(67)] },
      { keys: ['keydown', 'ctrl', 'key', 'a', 'keyup', 'ctrl'], want: [down(113, 4096), down(29, 4096), up(29, 4096), release(113)] },
      { keys: ['keydown', 'shift', 'key', 'a', 'keyup', 'shift'], want: [down(59, 64), text('A'), release(59)] },
      // Keypad 8 without Num Lock is an arrow.
      { keys: ['key', 'KP_Up'], want: [down(19), up(19)] },
      { keys: ['keydown', 'ctrl', 'key', 'c', 'keyup', 'ctrl'], want: [down(113, 4096), ['control_get_clipboard', { serial: 'D1', seq: 1 }], release(113)] },
      { keys: ['key', 'Tab'], want: [] },
    ];
    await withWindow(async (win) => {
      // A press on the picture gives the hidden input the keyboard focus.
      const box = pictureBox(await win.geometry(), PORTRAIT);
      const p = pointIn(box, 0.5, 0.5);
      await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
      await win.relay.waitForMessage((e) => e.type === 'control_touch' && e.msg.payload.action === 1, 10000);
      for (const c of cases) {
        win.relay.clear();
        // Escape afterwards marks the end of what the keys sent: one socket keeps the order.
        await xs.xdotool(...c.keys);
        await xs.xdotool('key', 'Escape');
        await win.relay.waitForMessage((e) => e.type === 'control_keycode' && e.msg.payload.keyCode === 111 && e.msg.payload.action === 1, 10000);
        const got = controls(win.relay)
          .slice(0, -2)
          .map((e) => [e.type, e.msg.payload]);
        const label = `${c.keys.join(' ')} → ${JSON.stringify(got)}`;
        expect(got.length, label).toBe(c.want.length);
        c.want.forEach(([type, payload], i) => {
          expect(got[i][0], label).toBe(type);
          expect(got[i][1], label).toMatchObject(payload);
        });
      }
    });
  }, WINDOW_TEST_MS);

  it('maps a press by the rotation: the displayed top-left corner of a quarter-turned picture is (0, 1)', async () => {
    await withWindow(async (win) => {
      const g = await win.geometry();
      const view = { width: g.w - 2 * FRAME, height: g.h - 2 * FRAME };
      const rotate = await measureLayout(view, () => {
        const r = document.querySelector('[data-button-id="rotate"]').getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
      await xs.xdotool('mousemove', Math.round(g.x + FRAME + rotate.x), Math.round(g.y + FRAME + rotate.y), 'click', 1);
      const turned = await win.settle((f) => f.w > f.h);
      const box = pictureBox(turned, 1 / PORTRAIT);
      win.relay.clear();
      const p = pointIn(box, 0.01, 0.01);
      await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
      await waitUntil(() => touches(win.relay).some((t) => t.action === 1), 10000, 'release');
      const [press] = touches(win.relay);
      expect(press.pointerId).toBe(-2);
      // (x, y) on screen is (y, 1 − x) on the device.
      expectNear(press.x, p.fy, 'x');
      expectNear(press.y, 1 - p.fx, 'y');
    });
  }, WINDOW_TEST_MS);

  it('keeps the picture’s aspect while a border is dragged', async () => {
    // Handles lie on the web view's edges, inside the host's frame line.
    const cases = [
      { edge: 'east by +100', grab: (g) => [g.x + g.w - FRAME - 2, g.y + g.h / 2], by: [100, 0], size: (g) => byWidth(g.w + 100) },
      { edge: 'east by −1000 stops at the smallest picture', grab: (g) => [g.x + g.w - FRAME - 2, g.y + g.h / 2], by: [-1000, 0], size: () => byWidth(408) },
      { edge: 'south by +60', grab: (g) => [g.x + g.w / 2, g.y + g.h - FRAME - 2], by: [0, 60], size: (g) => byHeight(g.h + 60) },
      { edge: 'south-east corner by (+40, +300)', grab: (g) => [g.x + g.w - FRAME - 2, g.y + g.h - FRAME - 2], by: [40, 300], size: (g) => byWidth(g.w + 40) },
    ];
    function byWidth(W) {
      const pw = Math.max(360, W - 48);
      return { w: pw + 48, h: Math.max(360, Math.round(pw / PORTRAIT)) + 36 };
    }
    function byHeight(H) {
      const ph = Math.max(360, H - 36);
      return { w: Math.max(360, Math.round(ph * PORTRAIT)) + 48, h: ph + 36 };
    }
    await withWindow(async (win) => {
      for (const c of cases) {
        const g = await win.geometry();
        const [gx, gy] = c.grab(g).map(Math.round);
        // Clamped to the screen the way the pointer is.
        const tx = Math.max(0, gx + c.by[0]);
        const ty = Math.max(0, gy + c.by[1]);
        await xs.xdotool('mousemove', gx, gy, 'mousedown', 1, 'sleep', 0.2, 'mousemove', Math.round((gx + tx) / 2), Math.round((gy + ty) / 2), 'sleep', 0.1, 'mousemove', tx, ty, 'sleep', 0.2, 'mouseup', 1);
        const want = c.size({ ...g, w: g.w + (tx - gx - c.by[0]), h: g.h + (ty - gy - c.by[1]) });
        const got = await win.settle((f) => f.w === want.w && f.h === want.h).catch(async () => win.geometry());
        expect({ w: got.w, h: got.h }, c.edge).toEqual(want);
        expect(got.x, `${c.edge}: the west edge stays`).toBe(g.x);
        expect(got.y, `${c.edge}: the north edge stays`).toBe(g.y);
      }
    });
  }, WINDOW_TEST_MS);

  it('maximises to the work area on a title-bar double press and restores on the next', async () => {
    await withWindow(async (win) => {
      const before = await win.settle((f) => f.w === 464 && f.h === 776);
      // A free spot of the title bar: just left of the window buttons, which sit at its right end.
      const spot = await measureLayout({ width: before.w - 2 * FRAME, height: before.h - 2 * FRAME }, () => {
        const buttons = document.querySelector('.vt-title-buttons').getBoundingClientRect();
        return { fromRight: window.innerWidth - buttons.left + 12, y: buttons.top + buttons.height / 2 };
      });
      const title = (g) => [Math.round(g.x + g.w - FRAME - spot.fromRight), Math.round(g.y + FRAME + spot.y)];
      await xs.xdotool('mousemove', ...title(before), 'click', '--repeat', 2, '--delay', 80, 1);
      const max = await win.settle((f) => f.w === 1920);
      expect(max).toEqual({ x: 0, y: 0, w: 1920, h: 1040 });
      await xs.xdotool('mousemove', ...title(max), 'click', '--repeat', 2, '--delay', 80, 1);
      const restored = await win.settle((f) => f.w !== 1920);
      expect(restored).toEqual(before);
    });
  }, WINDOW_TEST_MS);

  it('shows the swap notice over the picture and withholds input until the swap ends', async () => {
    const cases = [
      {
        name: 'device_swap_state for this device',
        show: { type: 'device_swap_state', serial: 'D1', swap_pending: true, ws_url: REMOTE },
        clear: { type: 'device_swap_state', serial: 'D1', swap_pending: false, ws_url: REMOTE },
      },
      {
        name: 'vistel_video_ready reporting a pending swap',
        show: { type: 'vistel_video_ready', payload: { serial: 'D1', swap_pending: true } },
        clear: { type: 'vistel_video_ready', payload: { serial: 'D1', swap_pending: false } },
      },
      {
        name: 'the swap list naming this device and address',
        show: { type: 'swap_devices', devices: [{ serial: 'D1', ws_url: REMOTE }] },
        clear: { type: 'swap_devices', devices: [] },
      },
      {
        // Last: the window belongs to another device afterwards.
        name: 'a pending swap ends when the window moves to another device',
        show: { type: 'device_swap_state', serial: 'D1', swap_pending: true, ws_url: REMOTE },
        clear: { type: 'switch_result', ok: true, window_id: 'w1', serial: 'D2', lease_id: 'L2', ws_url: 'ws://10.0.0.8:7000/device' },
        newDevice: 'D2',
      },
    ];
    // Swap reports about other devices or addresses leave this window alone.
    const others = [
      { type: 'device_swap_state', serial: 'D9', swap_pending: true, ws_url: REMOTE },
      { type: 'device_swap_state', serial: 'D1', swap_pending: true, ws_url: 'ws://10.0.0.99:7000/device' },
      { type: 'swap_devices', devices: [{ serial: 'D1', ws_url: 'ws://10.0.0.99:7000/device' }] },
      { type: 'vistel_video_ready', payload: { serial: 'D9', swap_pending: true } },
    ];
    await withWindow(async (win) => {
      const box = pictureBox(await win.geometry(), PORTRAIT);
      const sample = pointIn(box, 0.5, 0.15);
      const near = (a, b) => a.every((c, i) => Math.abs(c - b[i]) <= 6);
      // A still picture, so that a pixel changes only with the layers above it.
      const stillPicture = async () => {
        await new Promise((r) => setTimeout(r, 500));
        win.relay.stopStream();
        return xs.pixel(sample.px, sample.py);
      };
      const focusInput = async (what) => {
        // A press on the picture gives the hidden input the keyboard focus for the keys below.
        const focus = pointIn(box, 0.5, 0.5);
        win.relay.clear();
        await xs.xdotool('mousemove', focus.px, focus.py, 'click', 1);
        await waitUntil(() => touches(win.relay).some((t) => t.action === 1), 10000, `${what}: focus`);
        win.relay.clear();
      };
      let picture = await stillPicture();

      await focusInput('other devices');
      for (const m of others) win.relay.send(m);
      await xs.xdotool('key', 'Return');
      const key = await win.relay.waitForMessage('control_keycode', 10000);
      expect(key.msg.payload).toMatchObject({ serial: 'D1', keyCode: 66 });
      expect(near(await xs.pixel(sample.px, sample.py), picture), 'no notice for other devices').toBe(true);

      for (const c of cases) {
        // The notice: dark blue-grey at 90 % over the picture.
        const notice = picture.map((v, i) => 0.9 * [30, 36, 52][i] + 0.1 * v);
        await focusInput(c.name);
        win.relay.send(c.show);
        await waitUntil(async () => near(await xs.pixel(sample.px, sample.py), notice), 10000, `${c.name}: notice shown`);
        await xs.xdotool('key', 'Return', 'click', 5);
        win.relay.send(c.clear);
        if (c.newDevice) {
          // The switch starts the new device's picture from scratch.
          await waitUntil(async () => !near(await xs.pixel(sample.px, sample.py), notice), 10000, `${c.name}: notice cleared`);
          win.relay.stream();
          await waitUntil(() => win.relay.messages('control_change_size').some((e) => e.msg.payload.serial === c.newDevice), 10000, 'new picture');
          picture = await stillPicture();
        } else {
          await waitUntil(async () => near(await xs.pixel(sample.px, sample.py), picture), 10000, `${c.name}: notice cleared`);
        }
        const sent = pointIn(box, 0.7, 0.3);
        await xs.xdotool('mousemove', sent.px, sent.py, 'click', 1);
        await waitUntil(() => touches(win.relay).some((t) => t.action === 1), 10000, `${c.name}: touch after the swap`);
        // Nothing from the key and the wheel during the swap: the first control message is the
        // later press.
        const first = controls(win.relay)[0];
        expect(first.type, `${c.name}: ${JSON.stringify(controls(win.relay).map((e) => e.type))}`).toBe('control_touch');
        expect(first.msg.payload.serial, c.name).toBe(c.newDevice ?? 'D1');
        expectNear(first.msg.payload.x, sent.fx, `${c.name} x`);
      }
    });
  }, WINDOW_TEST_MS);
});
