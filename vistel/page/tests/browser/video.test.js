// Where the picture is decoded and painted: the video worker owning the canvas where the engine
// allows it, the page's thread otherwise; the backing store at the shown size; screenshots at the
// picture's own size either way.
import { describe, expect, it } from 'vitest';
import { NO_CANVAS_HANDOVER, waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
// The suite also runs with the picture on the page's thread (VISTEL_VIDEO_PATH=main).
const onMainThread = process.env.VISTEL_VIDEO_PATH === 'main';
// Workers that the test can make stop taking messages, as a hung worker does.
const HANGABLE_WORKERS = `(() => {
  const Real = window.Worker;
  const made = [];
  window.Worker = class extends Real {
    constructor(...args) {
      super(...args);
      made.push(this);
    }
    postMessage(...args) {
      if (!this.hung) super.postMessage(...args);
    }
  };
  window.__hangWorkers = () => made.forEach((w) => (w.hung = true));
})();`;
const RECORD_RESOLUTION_QUERIES = `(() => {
  const matchMedia = window.matchMedia.bind(window);
  window.__resolutionQueries = [];
  window.matchMedia = (text) => {
    const q = matchMedia(text);
    if (text.includes('resolution')) window.__resolutionQueries.push(q);
    return q;
  };
})();`;

const sizes = (v) =>
  v.page.evaluate(() => {
    const c = document.querySelector('.vt-canvas');
    const box = c.getBoundingClientRect();
    const pair = (s) => s.split('x').map(Number);
    return {
      shown: [box.width, box.height],
      picture: pair(c.dataset.pictureSize),
      backing: pair(c.dataset.backingSize),
      element: [c.width, c.height],
      dpr: devicePixelRatio,
    };
  });

/** The backing store the page should pick: the shown size in device pixels, capped at the picture. */
function expectedBacking({ shown, picture, dpr }) {
  const scale = Math.min(1, (shown[0] * dpr) / picture[0], (shown[1] * dpr) / picture[1]);
  return picture.map((p) => Math.round(p * scale));
}

function expectClose(actual, expected) {
  expect(Math.abs(actual[0] - expected[0])).toBeLessThanOrEqual(1);
  expect(Math.abs(actual[1] - expected[1])).toBeLessThanOrEqual(1);
}

async function screenshotSize(v) {
  const before = (await v.bridgeCalls('__goSaveScreenshot')).length;
  await v.page.locator('.vt-side-btn[data-button-id="screenshot"]').click();
  await waitUntil(async () => (await v.bridgeCalls('__goSaveScreenshot')).length > before, 10000, 'screenshot');
  const png = Buffer.from((await v.bridgeCalls('__goSaveScreenshot'))[before].args[1], 'base64');
  expect(png.subarray(1, 4).toString()).toBe('PNG');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

const pictureShown = (v) => waitUntil(async () => (await sizes(v)).backing[0] > 0, 10000, 'a painted picture');

describe('video worker', () => {
  it('paints at the shown size, follows a resize, and saves screenshots at the picture size', async () => {
    await withViewer({}, async (v) => {
      await v.waitForLog(`[Vistel] 视频解码位置: ${onMainThread ? '主线程' : 'worker'}`);
      await v.waitForLog('[解码器] output #3');
      await pictureShown(v);
      let s = await sizes(v);
      expect(s.picture).toEqual([720, 1280]);
      expect(s.backing[0]).toBeLessThan(720);
      expectClose(s.backing, expectedBacking(s));

      await v.page.setViewportSize({ width: 360, height: 560 });
      await waitUntil(async () => (await sizes(v)).shown[1] < 560, 10000, 'smaller canvas');
      await waitUntil(async () => {
        const now = await sizes(v);
        const want = expectedBacking(now);
        return Math.abs(now.backing[1] - want[1]) <= 1;
      }, 10000, 'backing store at the new size');
      s = await sizes(v);
      expect(s.backing[1]).toBeLessThan(560);
      expect(await screenshotSize(v)).toEqual([720, 1280]);
    });
  });

  it('never makes the backing store larger than the picture on a dense screen', async () => {
    await withViewer({ deviceScaleFactor: 2 }, async (v) => {
      await v.waitForLog('[解码器] output #3');
      await pictureShown(v);
      const s = await sizes(v);
      expect(s.shown[0] * 2).toBeGreaterThan(720);
      expect(s.backing).toEqual([720, 1280]);
    });
  });

  it('follows a change of the device pixel ratio that comes without a resize', async () => {
    await withViewer({ initScript: RECORD_RESOLUTION_QUERIES }, async (v) => {
      await v.waitForLog('[解码器] output #3');
      await pictureShown(v);
      const before = await sizes(v);
      expect(before.backing[0]).toBeLessThan(500);
      // As when the window moves to a denser screen: the CSS size stays, the ratio changes.
      const cdp = await v.page.context().newCDPSession(v.page);
      const { width, height } = v.page.viewportSize();
      await cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1.5, mobile: false });
      // Headless chromium changes the ratio but tells no media query list: the page's own list
      // gets the change event a screen change brings.
      await v.page.evaluate(() => {
        const q = window.__resolutionQueries.at(-1);
        q.dispatchEvent(new MediaQueryListEvent('change', { media: q.media, matches: q.matches }));
      });
      await waitUntil(async () => {
        const now = await sizes(v);
        return now.dpr === 1.5 && Math.abs(now.backing[0] - expectedBacking(now)[0]) <= 1;
      }, 10000, 'backing store at the new pixel ratio');
      const after = await sizes(v);
      expect(after.shown).toEqual(before.shown);
      expect(after.backing[0]).toBeGreaterThan(before.backing[0]);
      expectClose(after.backing, expectedBacking(after));
      // The page listens again at the new ratio.
      expect(await v.page.evaluate(() => window.__resolutionQueries.at(-1).media)).toBe('(resolution: 1.5dppx)');
    });
  });

  it('decodes on the page thread where the canvas cannot be handed to a worker', async () => {
    await withViewer({ initScript: NO_CANVAS_HANDOVER }, async (v) => {
      await v.waitForLog('[Vistel] 视频解码位置: 主线程');
      await v.waitForLog('[解码器] output #3');
      await pictureShown(v);
      const s = await sizes(v);
      expect(s.picture).toEqual([720, 1280]);
      expect(s.element).toEqual(s.backing);
      expectClose(s.backing, expectedBacking(s));
      expect(await screenshotSize(v)).toEqual([720, 1280]);
    });
  });

  it.skipIf(onMainThread)('starts a new worker on a fresh canvas when the worker stops answering, and paints again', async () => {
    await withViewer({ initScript: HANGABLE_WORKERS, stream: { clip: 'baseline_720x1280_30' } }, async (v) => {
      await v.waitForLog('[Vistel] 视频解码位置: worker');
      await v.waitForLog('[解码器] output #3');
      await pictureShown(v);
      await v.page.evaluate(() => {
        document.querySelector('.vt-canvas').dataset.old = '1';
        window.__hangWorkers();
      });
      await v.waitForLog('[Vistel] 视频 worker 没有回应，重建视频引擎', 15000);
      await waitUntil(() => v.logs.filter((l) => l.includes('[解码器] output #3')).length >= 2, 20000, 'a picture from the new worker');
      expect(v.logs.filter((l) => l === '[Vistel] 视频解码位置: worker').length).toBe(2);
      const fresh = await v.page.evaluate(() => {
        const all = document.querySelectorAll('.vt-canvas');
        return { count: all.length, old: all[0].dataset.old ?? null, picture: all[0].dataset.pictureSize };
      });
      expect(fresh).toEqual({ count: 1, old: null, picture: '720x1280' });
      expect(v.relay.messages('request_h264_keyframe').length).toBeGreaterThan(0);
    });
  });
});
