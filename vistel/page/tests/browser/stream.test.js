// The happy path in a real engine: previews, then H.264 decoded by WebCodecs onto the canvas.
import { describe, expect, it } from 'vitest';
import { useViewers } from './suite.js';

const withViewer = useViewers();

// The picture's size as the canvas reports it (its backing store follows the shown size).
const canvasSize = (v) => v.page.evaluate(() => document.querySelector('.vt-canvas').dataset.pictureSize.split('x').map(Number));

describe('stream start', () => {
  it('boots, starts the streams and draws the H.264 picture', async () => {
    await withViewer({}, async (v) => {
      const start = await v.relay.waitForMessage('start_all_streams');
      expect(start.msg).toMatchObject({
        params: { maxSize: 920, fps: 30, bitrate: 2000000, autoQuality: true },
        devices: [{ serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device' }],
        screenOptions: { max_size: 920, fps: 30, bitrate: 2000000, preset_name: 'hd', platform: 'windows' },
      });
      expect(start.msg.projection_id).toMatch(/^pc-ui-\d+-[0-9a-z]+$/);
      expect(start.msg).not.toHaveProperty('window_id');
      await v.waitForLog('[解码器] output #3');
      expect(await canvasSize(v)).toEqual([720, 1280]);
      const calls = await v.bridgeCalls();
      expect(calls.map((c) => c.name)).toContain('__goReady');
      const cs = await v.relay.waitForMessage('control_change_size');
      expect(cs.msg).toMatchObject({
        id: expect.stringMatching(/^cs-\d+$/),
        window_id: 'w-1',
        lease_id: 'lease-1',
        payload: { serial: 'DEV1', maxSize: 920, fps: 30, bitrate: 2000000 },
      });
      expect(await v.count('.vt-loading')).toBe(0);
      expect(await v.page.title()).toBe('K1 - Orvane - 大屏');
    });
  });

  it.each([
    ['baseline_720x1280_30', false, /^avc1\.42c0/, [720, 1280]],
    ['baseline_1280x720_30', true, /^avc1\.42c0/, [1280, 720]],
    ['high_1080x1920_60', true, /^avc1\.6400/, [1080, 1920]],
    ['high_1920x1080_30', false, /^avc1\.6400/, [1920, 1080]],
  ])('decodes %s (parameter sets apart: %s)', async (clip, paramSetsApart, codec, size) => {
    await withViewer({ stream: { clip, paramSetsApart, previews: 1 } }, async (v) => {
      await v.waitForLog('[解码器] output #5');
      const configured = v.logs.find((l) => l.startsWith('[解码器] 配置完成 codec='));
      expect(configured.split('=')[1]).toMatch(codec);
      expect(await canvasSize(v)).toEqual(size);
      expect(v.logs.some((l) => l.includes('错误'))).toBe(false);
    });
  });
});
