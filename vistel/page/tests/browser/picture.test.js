// Picture rules with the page's clock paused: key-frame waits and requests, decoder rebuilds,
// previews versus H.264, and the relay's disconnect grace period.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { corruptSlices } from '../../../../tools/relay-sim/src/annexb.js';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));
const paused = { clock: true, stream: { auto: false } };
const countLogs = (v, text) => v.logs.filter((l) => l.includes(text)).length;
const preview = (name) => readFileSync(path.join(globalThis.__vistelTestPaths.clipDir, name));
// The picture's size as the canvas reports it (its backing store follows the shown size).
const canvasSize = (v) => v.page.evaluate(() => document.querySelector('.vt-canvas').dataset.pictureSize.split('x').map(Number));

describe('key frames', () => {
  it('drops P-frames before the first IDR and asks for a key frame at most once per 500 ms', async () => {
    await withViewer(paused, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const units = v.relay.clipUnits();
      const deltas = units.filter((u) => !u.key);
      const keyRequests = () => v.relay.messages('request_h264_keyframe');
      for (const u of deltas.slice(0, 10)) v.relay.sendBinary(u.data);
      await v.waitForLog('[解码器] 等待关键帧，已丢弃 1 个非关键帧');
      await settle();
      expect(keyRequests()).toHaveLength(1);
      expect(keyRequests()[0].msg).toEqual({
        type: 'request_h264_keyframe',
        id: expect.stringMatching(/^kf-\d+$/),
        payload: { serial: 'DEV1' },
        window_id: 'w-1',
        lease_id: 'lease-1',
      });
      await v.runFor(499);
      v.relay.sendBinary(deltas[10].data);
      await settle();
      expect(keyRequests()).toHaveLength(1);
      await v.runFor(1);
      v.relay.sendBinary(deltas[11].data);
      await waitUntil(() => keyRequests().length === 2, 10000, 'second key-frame request');
      const [a, b] = keyRequests().map((e) => Number(e.msg.id.slice(3)));
      expect(b - a).toBe(500);

      v.relay.sendBinary(units[0].data);
      await v.waitForLog('[解码器] 关键帧到达，之前丢弃了 12 个非关键帧');
      for (const u of units.slice(1, 4)) v.relay.sendBinary(u.data);
      await v.waitForLog('[解码器] output #2');
      expect(v.relay.messages('control_change_size')).toHaveLength(1);
    });
  });

  it('rebuilds the decoder 200 ms after a decode error and waits for the next IDR', async () => {
    await withViewer(paused, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const units = v.relay.clipUnits();
      v.relay.sendBinary(corruptSlices(units[0]).data);
      for (const u of units.slice(1, 6)) v.relay.sendBinary(u.data);
      await v.waitForLog('[解码器] 错误:');
      // Reported by the page once the worker's error message reaches it.
      await waitUntil(
        () => v.logs.some((l) => l.startsWith('[Vistel] 解码错误：')),
        5000,
        'the page reports it',
      );
      const created = countLogs(v, '[解码器] VideoDecoder 已创建');
      await v.runFor(199);
      await settle();
      expect(countLogs(v, '[解码器] 重建解码器...')).toBe(0);
      await v.runFor(1);
      await v.waitForLog('[解码器] 重建解码器...');
      expect(countLogs(v, '[解码器] VideoDecoder 已创建')).toBe(created + 1);

      // The rebuilt decoder takes nothing but a key frame.
      await v.runFor(500);
      v.relay.clear();
      v.relay.sendBinary(units[6].data);
      await v.relay.waitForMessage('request_h264_keyframe');
      const nextKey = units.findIndex((u, i) => i > 0 && u.key);
      for (const u of units.slice(nextKey, nextKey + 3)) v.relay.sendBinary(u.data);
      await waitUntil(() => countLogs(v, '[解码器] output #1 ') >= 1, 10000, 'a decoded frame');
      expect(await canvasSize(v)).toEqual([720, 1280]);
    });
  });
});

describe('previews', () => {
  it('draws JPEG previews until H.264 starts and ignores them from then on', async () => {
    await withViewer(paused, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      expect(await v.count('.vt-loading')).toBe(1);
      v.relay.sendBinary(preview('preview_1280x720.jpg'));
      await waitUntil(async () => (await canvasSize(v))[0] === 1280, 10000, 'preview drawn');
      // The page hears of the first picture a moment after the worker drew it.
      await waitUntil(async () => (await v.count('.vt-loading')) === 0, 5000, 'loading overlay gone');

      v.relay.send({ type: 'transition_complete' });
      await v.relay.waitForMessage('control_change_size');
      v.relay.sendBinary(preview('preview_720x1280.jpg'));
      await settle(500);
      expect(await canvasSize(v)).toEqual([1280, 720]);

      const units = v.relay.clipUnits();
      for (const u of units.slice(0, 3)) v.relay.sendBinary(u.data);
      await v.waitForLog('[解码器] output #1 ');
      await waitUntil(async () => (await canvasSize(v))[0] === 720, 10000, 'H.264 size');
      v.relay.sendBinary(preview('preview_1280x720.jpg'));
      await settle(500);
      expect(await canvasSize(v)).toEqual([720, 1280]);
    });
  });
});

describe('remote_disconnected', () => {
  const remote = 'ws://10.0.0.5:7000/other-path';

  it('shows the overlay after 1500 ms unless an H.264 picture comes first', async () => {
    await withViewer(paused, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const units = v.relay.clipUnits();
      const overlay = () => v.count('.vt-disconnect-overlay');

      v.relay.send({ type: 'remote_disconnected', ws_url: remote, reason: 'read_error' });
      await v.waitForLog('[Vistel] 收到 remote_disconnected:');
      await v.runFor(1499);
      await settle();
      expect(await overlay()).toBe(0);
      await v.runFor(1);
      await waitUntil(async () => (await overlay()) === 1, 10000, 'overlay');
      expect(await v.text('.vt-disconnect-reason')).toBe('服务暂时不可用，可能正在维护或重启');
      expect(await v.count('.vt-reconnecting')).toBe(1);

      // A picture ends the disconnect state.
      v.relay.sendBinary(units[0].data);
      await waitUntil(async () => (await overlay()) === 0, 10000, 'overlay hidden by H.264');

      // A preview does not cancel the grace period.
      v.relay.send({ type: 'remote_disconnected', ws_url: remote, reason: 'whatever' });
      await settle();
      v.relay.sendBinary(preview('preview_720x1280.jpg'));
      await settle();
      await v.runFor(1500);
      await waitUntil(async () => (await overlay()) === 1, 10000, 'overlay after a preview');
      expect(await v.text('.vt-disconnect-reason')).toBe('连接中断了');

      // An H.264 picture inside the grace period does.
      v.relay.sendBinary(units[0].data);
      await waitUntil(async () => (await overlay()) === 0, 10000, 'overlay hidden');
      v.relay.send({ type: 'remote_disconnected', ws_url: remote, reason: 'retry_failed' });
      await settle();
      v.relay.sendBinary(units[0].data);
      await settle();
      await v.runFor(3000);
      await settle();
      expect(await overlay()).toBe(0);

      // Another device's address is not ours.
      v.relay.send({ type: 'remote_disconnected', ws_url: 'ws://10.9.9.9:7000/device', reason: 'read_error' });
      await settle();
      await v.runFor(3000);
      await settle();
      expect(await overlay()).toBe(0);

      v.relay.send({ type: 'remote_disconnected', ws_url: remote, reason: 'retry_failed' });
      await settle();
      await v.runFor(1500);
      await waitUntil(async () => (await overlay()) === 1, 10000, 'retry_failed overlay');
      expect(await v.text('.vt-disconnect-reason')).toBe('多次连接失败，请检查网络或联系管理员');
      expect(await v.count('.vt-reconnecting')).toBe(0);
      expect(v.relay.connections).toHaveLength(1);
    });
  });
});
