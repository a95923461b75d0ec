// A broken or hostile relay in a real engine: each message of the table arrives in the middle of a
// stream; the page refuses it, the picture keeps moving, nothing is fetched from an address the
// page was not given, memory comes back, and everything the page sends keeps its documented types.
import { describe, expect, it } from 'vitest';
import { expectDocumentedTypes, hostileCases, plugin } from './hostileMessages.js';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const MB = 1024 * 1024;
const RESUME_MS = 1000;

/** The picture moves: two grabs of the canvas differ (the test pattern changes every frame). */
async function pictureMoves(v, within) {
  const grab = () => v.page.locator('.vt-canvas').screenshot({ timeout: within });
  let last = await grab();
  await waitUntil(
    async () => {
      const next = await grab();
      const moved = !next.equals(last);
      last = next;
      return moved;
    },
    within,
    'the picture moving',
  );
}

async function heapMB(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value / MB;
}

describe('a hostile relay', () => {
  it('refuses each bad message, and the window goes on as before', async () => {
    await withViewer({}, async (v) => {
      const requests = [];
      v.page.on('request', (r) => requests.push(r.url()));
      const cdp = await v.page.context().newCDPSession(v.page);
      await cdp.send('Performance.enable');
      await v.relay.waitForMessage('control_change_size');
      await pictureMoves(v, 10000);
      const heapBefore = await heapMB(cdp);

      for (const [what, message, line, after] of hostileCases(v.relay.port)) {
        const text = typeof message === 'string' ? message : JSON.stringify(message);
        const sentAt = Date.now();
        v.relay.sendText(text);
        await v.waitForLog(line, 5000).catch((e) => {
          throw new Error(`${what}: ${e.message}`);
        });
        await pictureMoves(v, RESUME_MS).catch((e) => {
          throw new Error(`${what}: ${e.message} within ${RESUME_MS} ms (after ${Date.now() - sentAt} ms)`);
        });
        await after?.(v);
      }

      // Nothing of the refused messages stayed: the lease, the requested quality and the title.
      v.relay.clear();
      v.relay.send({ type: 'quality_changed', presetName: 'smooth', maxSize: 720, fps: 24, bitrate: 1500000 });
      const cs = await v.relay.waitForMessage('control_change_size');
      expect(cs.msg).toMatchObject({ lease_id: 'lease-1', payload: { serial: 'DEV1', maxSize: 720, fps: 24, bitrate: 1500000 } });
      await pictureMoves(v, RESUME_MS);
      expect(await v.page.title()).toBe('K1 - Orvane - 大屏');

      // Only the page's own server and relay were asked for anything.
      const given = [v.server.url, `ws://127.0.0.1:${v.relay.port}/`];
      expect(requests.filter((u) => !given.some((g) => u.startsWith(g)))).toEqual([]);
      expect(v.relay.httpRequests).toEqual([]);
      // (The browser itself asks for the favicon.)
      for (const p of v.server.requests) expect(['/', '/api/params', '/api/ws-port', '/favicon.ico']).toContain(p);

      expect((await heapMB(cdp)) - heapBefore).toBeLessThan(50);
      expect(v.logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
      expectDocumentedTypes(v.relay);
    });
  });

  it('skips a bad plugin record and keeps the side bar and the other plugins', async () => {
    await withViewer({}, async (v) => {
      await v.relay.waitForMessage('plugin_list_req');
      const labels = () => v.page.locator('.vt-side-btn').evaluateAll((els) => els.map((e) => e.title));
      // Answered under the newest request's id (the page asks again every 1.5 s until answered).
      await waitUntil(
        async () => {
          v.relay.send({
            type: 'plugin_list_resp',
            id: v.relay.messages('plugin_list_req').at(-1).msg.id,
            payload: { plugins: [plugin({ id: 1, name: 42 }), plugin({ id: 2, name: 'Good one' }), 'junk', plugin({ id: 3, enabled: '1' })] },
          });
          await new Promise((r) => setTimeout(r, 200));
          return (await labels()).includes('Good one');
        },
        5000,
        'the good plugin’s button',
      );
      await v.waitForLog('[Vistel] relay entry skipped: payload.plugins[0].name');
      expect((await labels()).join()).not.toContain('42');
      // Back, home and recent apps stay.
      expect(await v.count('.vt-side-primary .vt-side-btn')).toBe(3);
      expectDocumentedTypes(v.relay);
    });
  });
});

describe('a device that turns mid-stream', () => {
  it('refits the window and the canvas at the new picture size', async () => {
    await withViewer({ stream: { clip: 'rotating_720x1280_30', previews: 0 } }, async (v) => {
      const pictureSize = () => v.page.evaluate(() => document.querySelector('.vt-canvas').dataset.pictureSize);
      const lastResize = async () => (await v.bridgeCalls('__goResize')).at(-1)?.args;
      await waitUntil(async () => (await pictureSize()) === '720x1280', 10000, 'portrait picture');
      await waitUntil(async () => (await lastResize())?.[3] > (await lastResize())?.[2], 10000, 'portrait window');
      await waitUntil(async () => (await pictureSize()) === '1280x720', 10000, 'landscape picture');
      await waitUntil(async () => (await lastResize())?.[2] > (await lastResize())?.[3], 5000, 'landscape window');
      const [, , w, h] = await lastResize();
      expect((w - 48) / (h - 36)).toBeCloseTo(1280 / 720, 1);
      const box = await v.page.locator('.vt-canvas').boundingBox();
      expect(box.width / box.height).toBeCloseTo(1280 / 720, 1);
      await pictureMoves(v, RESUME_MS);
      expectDocumentedTypes(v.relay);
    });
  });
});
