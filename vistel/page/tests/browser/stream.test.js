import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openViewer, waitUntil } from './harness.js';

let browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

async function withViewer(opts, fn) {
  const v = await openViewer(browser, opts);
  try {
    await fn(v);
  } catch (e) {
    console.log(v.logs.slice(-60).join('\n'));
    throw e;
  } finally {
    await v.close();
  }
}

describe('stream start', () => {
  it('boots, starts the streams and draws the H.264 picture', async () => {
    await withViewer({}, async (v) => {
      const start = await v.relay.waitForMessage('start_all_streams');
      expect(start.msg).toMatchObject({
        params: { maxSize: 920, fps: 30, bitrate: 2000000, autoQuality: true },
        devices: [{ serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device' }],
      });
      expect(start.msg.projection_id).toMatch(/^pc-ui-\d+-[0-9a-z]+$/);
      expect(start.msg).not.toHaveProperty('window_id');
      await v.waitForLog('[解码器] output #3');
      const size = await v.page.evaluate(() => {
        const c = document.querySelector('.vt-canvas');
        return [c.width, c.height];
      });
      expect(size).toEqual([720, 1280]);
      const calls = await v.bridgeCalls();
      expect(calls.map((c) => c.name)).toContain('__goReady');
      const cs = await v.relay.waitForMessage('control_change_size');
      expect(cs.msg).toMatchObject({ window_id: 'w-1', lease_id: 'lease-1', payload: { serial: 'DEV1', maxSize: 920, fps: 30, bitrate: 2000000 } });
      expect(await v.page.locator('.vt-loading').count()).toBe(0);
    });
  });
});
