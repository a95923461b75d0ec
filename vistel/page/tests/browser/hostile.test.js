// A broken or hostile relay in a real engine: each message of the table arrives in the middle of a
// stream; the page refuses it, the picture keeps moving, nothing is fetched from an address the
// page was not given, memory comes back, and everything the page sends keeps its documented types.
import { describe, expect, it } from 'vitest';
import { PAGE_MESSAGES, outgoingProblem } from '../../src/lib/relaySchema.js';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const MB = 1024 * 1024;
const RESUME_MS = 1000;

const plugin = (over) => ({ id: 1, name: 'Reboot', enabled: 1, show_in_vistel: 1, ...over });
const bigVariables = Object.fromEntries(Array.from({ length: 50000 }, (_, i) => [`--v${i}`, `${i}px`]));

// [what, text or message, log line the page writes for it, check after it (optional)]
const CASES = [
  ['nested quality_changed', { type: 'quality_changed', presetName: { a: 1 }, maxSize: { v: 920 }, fps: [30], bitrate: {} }, 'refused: quality_changed'],
  ['quality_changed with strings', { type: 'quality_changed', presetName: 'hd', maxSize: '920', fps: '30', bitrate: '2000000' }, 'refused: quality_changed'],
  ['switch_result with ok as a string', { type: 'switch_result', ok: 'false', window_id: 'w-1', lease_id: 'stolen', serial: 'DEV9' }, 'refused: switch_result'],
  ['8 MB remark_updated', { type: 'remark_updated', serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device', remark: 'r'.repeat(8 * MB) }, 'refused: remark_updated: longer than'],
  ['16 MB switch_toast', { type: 'switch_toast', message: 't'.repeat(16 * MB) }, 'refused: switch_toast: longer than'],
  ['50,000 theme variables', { type: 'theme', theme: 'dark', variables: bigVariables }, 'refused: theme'],
  ['long switch_toast', { type: 'switch_toast', message: 'x'.repeat(100000) }, 'refused: switch_toast'],
  ['text that is not JSON', '{"type":"quality_changed","maxSize":', 'refused: (no type): not JSON'],
  ['a plugin_list_resp payload that is a string', { type: 'plugin_list_resp', payload: 'plugins' }, 'refused: plugin_list_resp'],
  ['__proto__ members', '{"type":"device_status","__proto__":{"online":false},"serial":{"__proto__":1}}', 'refused: device_status'],
  [
    'theme values that load addresses',
    {
      type: 'theme',
      theme: 'dark',
      variables: {
        '--vt-bg': 'url(http://198.51.100.7/a.png)',
        '--vt-a': 'image-set("/b.png" 1x)',
        '--vt-b': 'u\\72l(/c.png)',
        '--vt-c': 'cross-fade(url(/d.png), red)',
        '--vt-d': '@import "/e.css"',
        '--vt-ok': '#123456',
      },
    },
    'relay entry skipped: variables.--vt-bg',
    async (v) => {
      const ok = await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--vt-ok'));
      const bad = await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--vt-bg'));
      expect([ok, bad]).toEqual(['#123456', '']);
    },
  ],
];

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

/** Every message the page sent fits its documented members, and every type is documented. */
function expectDocumentedTypes(relay) {
  for (const e of relay.messages()) {
    expect(e.msg, e.raw.slice(0, 200)).not.toBeNull();
    expect(Object.keys(PAGE_MESSAGES), e.raw.slice(0, 200)).toContain(e.type);
    expect(outgoingProblem(e.msg, e.raw), e.raw.slice(0, 200)).toBeNull();
  }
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

      for (const [what, message, line, after] of CASES) {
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
