// Window chrome against stubbed host functions: fitting the window to the picture, border drags
// that keep the aspect, maximising by double press, native moves and the title-bar buttons.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));
const host = { __goGetPos: { x: 100, y: 100, w: 450, h: 800 }, __goGetWorkArea: { w: 1920, h: 1040 } };
const resizes = async (v) => (await v.bridgeCalls('__goResize')).map((c) => c.args);

describe('window chrome', () => {
  it('fits a 450x800 window to a 720x1280 picture as 464x776 around the same centre', async () => {
    await withViewer({ stream: { auto: false }, bridge: host }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      v.relay.sendBinary(v.relay.clipUnits()[0].data);
      await waitUntil(async () => (await resizes(v)).length === 1, 15000, 'fit');
      expect(await resizes(v)).toEqual([[93, 112, 464, 776]]);
      await waitUntil(() => v.page.evaluate(() => document.querySelector('.vt-canvas').style.visibility === 'visible'), 10000, 'canvas shown');
    });
  });

  it('keeps the aspect while a border is dragged, down to a 360 px picture', async () => {
    await withViewer({ stream: { auto: false }, bridge: host, globals: { params: '{"initial_sized":true,"screen_width":720,"screen_height":1280}' } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const handle = await v.page.locator('.vt-resize-e').boundingBox();
      // The handle reaches past the window's edge; press its inner half.
      const x = handle.x + 1;
      const y = handle.y + handle.height / 2;
      await v.page.mouse.move(x, y);
      await v.page.mouse.down();
      await waitUntil(async () => (await v.bridgeCalls('__goGetPos')).length > 0, 10000, 'start rectangle');
      await settle(100);
      await v.page.mouse.move(x + 100, y + 40);
      await waitUntil(async () => (await resizes(v)).length === 1, 10000, 'first resize');
      await v.page.mouse.move(x - 1000, y);
      await waitUntil(async () => (await resizes(v)).length === 2, 10000, 'second resize');
      await v.page.mouse.up();
      await v.page.mouse.move(x, y);
      await settle();
      expect(await resizes(v)).toEqual([
        [100, 100, 550, Math.round(502 / 0.5625) + 36],
        [100, 100, 408, 676],
      ]);
    });
  });

  it('maximises on a double press and restores; a still press starts the native move after 250 ms', async () => {
    await withViewer({ clock: true, stream: { auto: false }, bridge: host }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const title = await v.page.locator('.vt-serial').boundingBox();
      const [x, y] = [title.x + 5, title.y + 5];
      await v.page.mouse.click(x, y);
      await v.page.mouse.click(x, y);
      await waitUntil(async () => (await resizes(v)).length === 1, 10000, 'maximised');
      expect(await resizes(v)).toEqual([[0, 0, 1920, 1040]]);
      await v.runFor(300);
      expect(await v.bridgeCalls('__goStartDrag')).toHaveLength(0);

      // A press while maximised that turns into a drag restores under the mouse.
      await v.page.evaluate(() =>
        window.addEventListener('mousedown', (e) => (window.__lastPress = [e.screenX, e.screenY]), { capture: true }),
      );
      await v.page.mouse.move(x, y);
      await v.page.mouse.down();
      await v.page.mouse.move(x + 10, y);
      await waitUntil(async () => (await v.bridgeCalls('__goRestoreAndDrag')).length === 1, 10000, 'restore and drag');
      await v.page.mouse.up();
      const [sx, sy] = await v.page.evaluate(() => window.__lastPress);
      expect((await v.bridgeCalls('__goRestoreAndDrag'))[0].args).toEqual([sx, sy, 450, 800]);

      await v.runFor(400);
      await v.page.mouse.down();
      await v.runFor(249);
      expect(await v.bridgeCalls('__goStartDrag')).toHaveLength(0);
      await v.runFor(1);
      await waitUntil(async () => (await v.bridgeCalls('__goStartDrag')).length === 1, 10000, 'native move');
      await v.page.mouse.up();

      // Maximise by the button, then restore with the saved rectangle.
      await v.runFor(400);
      await v.page.locator('.vt-max-btn').click();
      await waitUntil(async () => (await resizes(v)).length === 2, 10000, 'maximised by button');
      // An X host reports the maximised size for a moment after the restore was asked for.
      await v.page.evaluate(() => {
        window.__goGetPos = () => Promise.resolve({ x: 100, y: 100, w: 1920, h: 1040 });
      });
      await v.page.locator('.vt-max-btn').click();
      // Restoring then fits the saved window to the picture again.
      await waitUntil(async () => (await resizes(v)).length === 4, 10000, 'restored and fitted');
      expect((await resizes(v)).slice(2)).toEqual([
        [100, 100, 450, 800],
        [93, 112, 464, 776],
      ]);
    });
  });

  it('pins, minimises and closes, stopping the sound first', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      await v.page.locator('.vt-pin-btn').click();
      await v.page.locator('.vt-pin-btn').click();
      await v.page.locator('.vt-min-btn').click();
      expect((await v.bridgeCalls('__goSetTopmost')).map((c) => c.args)).toEqual([[true], [false]]);
      expect(await v.bridgeCalls('__goMinimize')).toHaveLength(1);
      await v.page.locator('.vt-close-btn').click();
      await waitUntil(async () => (await v.bridgeCalls('__goClose')).length === 1, 10000, 'close');
      const stop = await v.relay.waitForMessage('audio_stop');
      expect(stop.msg).toEqual({ type: 'audio_stop', id: expect.stringMatching(/^as-\d+$/), serial: 'DEV1' });
    });
  });
});
