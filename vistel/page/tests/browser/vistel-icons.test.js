// Plugin icons in vistel's own WebKitGTK window on a private X server: the relay answers the page's
// plugin list with icons that try to run script or load from outside. Nothing may reach the canary
// server, while a benign icon still draws in the sidebar.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SOLID_ICON, hostileIcons, iconPlugins, startCanary } from './hostileIcons.js';
import { waitUntil } from './harness.js';
import { findVistel } from './vistel.js';
import { FRAME, SIDEBAR, TITLE_BAR, openDeviceWindow } from './window.js';
import { missingXTools, startXServer } from './xserver.js';

const WINDOW_TEST_MS = 180000;
const ICON = 16; // the solid icon's side on screen, less its anti-aliased edge

const skipReason = !findVistel() ? 'no vistel build with its page server' : missingXTools();
if (skipReason) console.warn(`[vistel-icons] real-window tests skipped: ${skipReason}`);

/** Answers the page's latest plugin list request until it stops asking. */
async function answerPluginList(relay, plugins) {
  let answered = null;
  for (;;) {
    const req = relay.messages('plugin_list_req').at(-1) ?? (await relay.waitForMessage('plugin_list_req', 10000));
    if (req === answered) return;
    relay.send({ type: 'plugin_list_resp', id: req.msg.id, payload: { plugins } });
    answered = req;
    await new Promise((r) => setTimeout(r, 2000));
  }
}

/** Whether rows of pixels hold an ICON × ICON square of one colour far from the background. */
function hasSolidSquare(rows, background) {
  const same = (a, b) => a.every((c, i) => Math.abs(c - b[i]) <= 2);
  const far = (a) => a.reduce((sum, c, i) => sum + Math.abs(c - background[i]), 0) > 90;
  for (let y = 0; y + ICON <= rows.length; y++) {
    for (let x = 0; x + ICON <= rows[y].length; x++) {
      const colour = rows[y][x];
      if (!far(colour)) continue;
      let solid = true;
      for (let dy = 0; solid && dy < ICON; dy++) for (let dx = 0; solid && dx < ICON; dx++) solid = same(rows[y + dy][x + dx], colour);
      if (solid) return true;
    }
  }
  return false;
}

describe.skipIf(skipReason)('plugin icons in vistel’s window', () => {
  let xs;
  beforeAll(async () => {
    xs = await startXServer();
  }, WINDOW_TEST_MS);
  afterAll(async () => {
    await xs?.stop();
  }, WINDOW_TEST_MS);

  it('runs no script and loads nothing from hostile icons, and draws the benign one', async () => {
    const canary = await startCanary();
    const win = await openDeviceWindow(xs, { clipDir: globalThis.__vistelTestPaths.clipDir });
    try {
      const g = await win.geometry();
      const strip = { x: g.x + g.w - FRAME - SIDEBAR, y: g.y + FRAME + TITLE_BAR, w: SIDEBAR, h: g.h - 2 * FRAME - TITLE_BAR };
      const background = await xs.pixel(strip.x + 1, strip.y + strip.h - 1);
      expect(hasSolidSquare(await xs.area(strip.x, strip.y, strip.w, strip.h), background)).toBe(false);

      await answerPluginList(win.relay, iconPlugins([SOLID_ICON], hostileIcons(canary.url)));
      await waitUntil(async () => hasSolidSquare(await xs.area(strip.x, strip.y, strip.w, strip.h), background), 10000, 'benign icon drawn');
      // The pointer passes over every button for handlers that wait for it.
      for (let y = strip.y; y < strip.y + strip.h; y += 12) await xs.xdotool('mousemove', strip.x + SIDEBAR / 2, y);
      await new Promise((r) => setTimeout(r, 2000));
      expect(canary.hits).toEqual([]);
    } catch (e) {
      e.message += `\n--- vistel.log (end) ---\n${win.host.log().split('\n').slice(-25).join('\n')}`;
      throw e;
    } finally {
      await win.close();
      await canary.close();
    }
  }, WINDOW_TEST_MS);
});
