// One device window of the real host on a private X server, streaming from the relay simulator,
// with the arithmetic that maps picture fractions to screen pixels and back.
import { startRelay } from '../../../../tools/relay-sim/src/relay.js';
import { launchBrowser, openViewer, waitUntil } from './harness.js';
import { startVistel } from './vistel.js';

// The host draws a 1 px frame line around the web view; the page's title bar and sidebar.
export const FRAME = 1;
export const TITLE_BAR = 36;
export const SIDEBAR = 48;

export const REMOTE = 'ws://10.0.0.7:7000/device';

/**
 * The picture's on-screen box inside a window frame g ({x, y, w, h}), for a picture aspect
 * (width / height as displayed, rotation already applied): centred in the canvas area and as large
 * as fits.
 */
export function pictureBox(g, aspect) {
  const areaX = g.x + FRAME;
  const areaY = g.y + FRAME + TITLE_BAR;
  const W = g.w - 2 * FRAME - SIDEBAR;
  const H = g.h - 2 * FRAME - TITLE_BAR;
  const [w, h] = W / H > aspect ? [Math.round(H * aspect), H] : [W, Math.round(W / aspect)];
  return { x: areaX + (W - w) / 2, y: areaY + (H - h) / 2, w, h };
}

/** The screen pixel at picture fractions (fx, fy) of a box, and the fractions it stands for. */
export function pointIn(box, fx, fy) {
  const px = Math.round(box.x + fx * box.w);
  const py = Math.round(box.y + fy * box.h);
  const clamp = (v) => Math.min(1, Math.max(0, v));
  return { px, py, fx: clamp((px - box.x) / box.w), fy: clamp((py - box.y) / box.h) };
}

/**
 * Points of the page's layout at a given web-view size, measured on the same page in chromium: the
 * title bar and sidebar are made of fixed-size boxes, so both engines place them alike. measure
 * runs in the page (given arg) and returns plain data.
 */
export async function measureLayout(viewport, measure, arg) {
  const browser = await launchBrowser();
  try {
    const v = await openViewer(browser, { viewport, stream: { auto: false } });
    try {
      await v.page.locator('.vt-titlebar').waitFor();
      return await v.page.evaluate(measure, arg);
    } finally {
      await v.close();
    }
  } finally {
    await browser.close();
  }
}

/**
 * Presses the picture until the press reaches the relay: the picture and its input are live (a
 * fit hides the canvas for a moment, so a single press may land beside it), and the hidden input
 * has the keyboard focus.
 */
async function pressUntilHeard(xs, relay, p, attempts = 10) {
  for (let i = 0; i < attempts; i++) {
    await xs.xdotool('mousemove', p.px, p.py, 'click', 1);
    try {
      await relay.waitForMessage((e) => e.type === 'control_touch' && e.msg.payload.action === 1, 2000);
      return;
    } catch {
      // not yet: the next press
    }
  }
  throw new Error('no press on the picture reached the relay');
}

/**
 * Opens the device window "w1" (serial D1 unless given, lease L1) at rect on the X server xs, streaming clip.
 * Resolves once the first picture arrived and the window has settled on its fitted size.
 */
export async function openDeviceWindow(xs, { clipDir, clip = 'baseline_720x1280_30', rect = { x: 100, y: 100, w: 450, h: 800 }, serial = 'D1' }) {
  const relay = await startRelay({ clipDir, streamOptions: { clip, previews: 0 } });
  let host = null;
  try {
    host = await startVistel({ relayPort: relay.port, env: xs.env });
    host.send({
      cmd: 'open',
      id: 'open-1',
      window_id: 'w1',
      lease_id: 'L1',
      serial,
      ws_url: `ws://127.0.0.1:${relay.port}/ws?mode=raw&window_id=w1&serial=${serial}`,
      remote_url: REMOTE,
      params: JSON.stringify({ rect }),
    });
    const ready = await host.waitForMessage((m) => m.event === 'window_ready', 40000);
    const handle = ready.hwnd;
    // The first H.264 unit makes the page ask for the stream size.
    await relay.waitForMessage('control_change_size', 40000);
    const win = {
      relay,
      host,
      handle,
      geometry: () => xs.geometry(handle),
      /** Waits until the frame satisfies pred and holds still; resolves with it. */
      async settle(pred = () => true, timeout = 20000) {
        let last = null;
        let result = null;
        try {
          await waitUntil(
            async () => {
              const g = await xs.geometry(handle);
              const same = last && ['x', 'y', 'w', 'h'].every((k) => g[k] === last[k]);
              last = g;
              if (same && pred(g)) result = g;
              return result !== null;
            },
            timeout,
            'window geometry',
          );
        } catch (e) {
          e.message += `; last ${JSON.stringify(last)}`;
          throw e;
        }
        return result;
      },
      async close() {
        await host.stop();
        await relay.close();
      },
    };
    const g = await win.settle((f) => f.w !== rect.w || f.h !== rect.h);
    const [, w, h] = /_(\d+)x(\d+)_/.exec(clip).map(Number);
    await pressUntilHeard(xs, relay, pointIn(pictureBox(g, w / h), 0.5, 0.5));
    relay.clear();
    return win;
  } catch (e) {
    await host?.stop();
    await relay.close();
    throw e;
  }
}
