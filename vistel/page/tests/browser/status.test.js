// Relay status messages and what the page shows or sends for them.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

describe('quality', () => {
  it('follows quality_changed and the reported configuration', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      expect(await v.text('.vt-quality-btn')).toContain('高清');
      expect(await v.text('.vt-quality-actual')).toBe('920/30fps/2M');

      v.relay.send({ type: 'quality_changed', presetName: 'smooth', maxSize: 720, fps: 24, bitrate: 1500000 });
      const cs = await v.relay.waitForMessage('control_change_size');
      expect(cs.msg.payload).toEqual({ serial: 'DEV1', maxSize: 720, fps: 24, bitrate: 1500000 });
      await waitUntil(async () => (await v.text('.vt-quality-actual')) === '720/24fps/1.5M', 10000, 'new configuration');
      expect(await v.text('.vt-quality-btn')).toContain('流畅');
      const change = await v.relay.waitForMessage('screen_options_update');
      expect(change.msg.changes).toMatchObject({ max_size: 720, fps: 24, bitrate: 1500000, preset_name: 'smooth' });

      v.relay.send({ type: 'vistel_video_config', payload: { serial: 'DEV1', maxSize: 0, fps: 15, bitrate: 800000, automatic: true } });
      await settle();
      expect(await v.text('.vt-quality-actual')).toBe('720/24fps/1.5M');
      v.relay.send({ type: 'vistel_video_config', payload: { serial: 'OTHER', maxSize: 640, fps: 15, bitrate: 800000, automatic: true } });
      await settle();
      expect(await v.text('.vt-quality-actual')).toBe('720/24fps/1.5M');

      v.relay.send({ type: 'vistel_video_config', payload: { serial: 'DEV1', maxSize: 640, fps: 15, bitrate: 800000, automatic: true } });
      await waitUntil(() => v.visible('.vt-toast'), 10000, 'downgrade toast');
      expect(await v.text('.vt-toast')).toBe('检测到网络拥塞，已自动降至 640/15fps/800K');
      expect(await v.page.locator('.vt-quality-btn.adaptive').count()).toBe(1);
      expect(await v.page.locator('.vt-quality-btn').getAttribute('title')).toBe('当前实际参数：640/15fps/800K');
    });
  });

  it('uses injected parameters once and then asks the host', async () => {
    const params = JSON.stringify({ maxSize: 1280, fps: 60, bitrate: 3000000, presetName: 'ultra', autoQuality: false });
    await withViewer({ globals: { params }, stream: { auto: false } }, async (v) => {
      const first = await v.relay.waitForMessage('start_all_streams');
      expect(first.msg.params).toEqual({ maxSize: 1280, fps: 60, bitrate: 3000000, autoQuality: false });
      await v.waitForLog('[Vistel] 使用客户端参数:');
      expect(await v.page.evaluate(() => 'window.__params' in window && window.__params !== undefined)).toBe(false);
      v.relay.closeConnections();
      const second = await v.relay.waitForMessage((e) => e.type === 'start_all_streams' && e.conn === 2, 8000);
      expect(second.msg.params).toEqual({ maxSize: 920, fps: 30, bitrate: 2000000, autoQuality: true });
      expect(second.msg.screenOptions.preset_name).toBe('hd');
    });
  });
});

describe('device state', () => {
  it('shows offline, swap and video-closed states for this device only', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      v.relay.send({ type: 'device_status', payload: { serial: 'OTHER', online: false } });
      await settle();
      expect(await v.count('.vt-offline-overlay')).toBe(0);
      v.relay.send({ type: 'device_status', payload: { serial: 'DEV1', online: false } });
      await waitUntil(() => v.visible('.vt-offline-overlay'), 10000, 'offline');
      expect(await v.text('.vt-offline-overlay')).toContain('该设备当前处于离线状态，无法投屏');
      // Any picture clears it.
      v.relay.sendBinary(v.relay.clipUnits()[0].data);
      await waitUntil(async () => (await v.count('.vt-offline-overlay')) === 0, 10000, 'offline cleared');

      v.relay.send({ type: 'device_swap_state', ws_url: 'ws://10.0.0.5:7000/x', payload: { serial: 'DEV1', swap_pending: true } });
      await waitUntil(() => v.visible('.vt-swap-overlay'), 10000, 'swap notice');
      await settle(); // beyond the size request's 200 ms spacing
      v.relay.clear();
      v.relay.send({ type: 'transition_complete' });
      await v.relay.waitForMessage('control_change_size');
      v.relay.send({ type: 'device_swap_state', ws_url: 'ws://10.0.0.5:7000/x', payload: { serial: 'DEV1', swap_pending: false } });
      await waitUntil(async () => (await v.count('.vt-swap-overlay')) === 0, 10000, 'swap over');

      v.relay.send({ type: 'vistel_video_closed', serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device' });
      await waitUntil(() => v.visible('.vt-disconnect-overlay'), 10000, 'video closed');
      expect(await v.text('.vt-disconnect-reason')).toBe('视频流已断开');
    });
  });

  it('switches language and theme on the relay’s word', async () => {
    await withViewer({ stream: { auto: false }, globals: { remark: 'Desk' } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      expect(await v.page.title()).toBe('Desk(K1) - Orvane - 大屏');
      v.relay.send({ type: 'locale', locale: 'en-US' });
      await waitUntil(async () => (await v.page.title()) === 'Desk(K1) - Orvane - Player', 10000, 'English title');
      expect(await v.page.evaluate(() => [document.documentElement.lang, localStorage.getItem('language')])).toEqual(['en-US', 'en-US']);
      expect(await v.text('.vt-quality-btn')).toContain('HD');
      v.relay.send({ type: 'remark_updated', serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000', remark: 'Shelf' });
      await waitUntil(async () => (await v.page.title()) === 'Shelf(K1) - Orvane - Player', 10000, 'new remark');

      v.relay.send({ type: 'theme', theme: 'light', variables: { '--accent': '#112233', nodash: 'x' } });
      await waitUntil(async () => (await v.page.evaluate(() => document.documentElement.dataset.theme)) === 'light', 10000, 'light');
      const bg = await v.page.evaluate(() => getComputedStyle(document.querySelector('.vistel-window')).backgroundColor);
      expect(bg).toBe('rgb(245, 245, 250)');
      expect(await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--accent'))).toBe('#112233');
      v.relay.send({ type: 'theme', theme: 'dark', variables: {} });
      await waitUntil(async () => (await v.page.evaluate(() => document.documentElement.dataset.theme)) === 'dark', 10000, 'dark');
      expect(await v.page.evaluate(() => document.documentElement.style.getPropertyValue('--accent'))).toBe('');
    });
  });
});

describe('texts kept for later', () => {
  it('shows the disconnect reason and a toast in the language of the moment', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      v.relay.send({ type: 'vistel_video_closed', serial: 'DEV1' });
      await waitUntil(() => v.visible('.vt-disconnect-overlay'), 10000, 'overlay');
      expect(await v.text('.vt-disconnect-reason')).toBe('视频流已断开');
      v.relay.send({ type: 'projection_route_failed', serial: 'DEV1', lease_id: 'lease-1' });
      await waitUntil(() => v.visible('.vt-toast'), 10000, 'toast');
      expect(await v.text('.vt-toast')).toBe('线路未能完成平滑切换，继续使用可用线路');

      v.relay.send({ type: 'locale', locale: 'en-US' });
      await waitUntil(async () => (await v.text('.vt-toast')) === 'The route could not switch smoothly. Keeping an available route.', 10000, 'English toast');
      expect(await v.text('.vt-disconnect-reason')).toBe('Video stream disconnected');
    });
  });
});

describe('saved settings at start', () => {
  const defaults = { maxSize: 920, fps: 30, bitrate: 2000000, clientDefaults: { largeScreen: { audioEnabled: false, clipboardSync: false, autoInputMethod: false } } };
  it.each([
    ['nothing saved, no client defaults', {}, undefined, { play_audio: true, clipboard_sync: true, auto_input_method: true }],
    ['client defaults only', {}, defaults, { play_audio: false, clipboard_sync: false, auto_input_method: false }],
    [
      'saved files win over client defaults',
      {
        __goHasAudioConfig: true,
        __goGetAudioConfig: '{"enabled":true}',
        __goHasClipboardConfig: true,
        __goGetClipboardConfig: '{"pc_to_device":null}',
        __goGetAutoInputMethodConfig: '{"enabled":true}',
      },
      defaults,
      { play_audio: true, clipboard_sync: true, auto_input_method: true },
    ],
    [
      'unreadable saved texts count as absent',
      { __goHasAudioConfig: true, __goGetAudioConfig: '{oops', __goGetAutoInputMethodConfig: 'nope' },
      defaults,
      { play_audio: false, clipboard_sync: false, auto_input_method: false },
    ],
  ])('%s', async (_name, bridge, params, expected) => {
    await withViewer({ bridge, params, stream: { auto: false } }, async (v) => {
      const start = await v.relay.waitForMessage('start_all_streams');
      expect(start.msg.screenOptions).toMatchObject(expected);
    });
  });
});

describe('relay filters', () => {
  it('ignores messages about an older playback', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      v.relay.send({ type: 'vistel_video_ready', payload: { serial: 'DEV1', playSessionId: 'play-2' } });
      v.relay.send({ type: 'vistel_device_online', payload: { serial: 'DEV1', playSessionId: 'play-1' } });
      await settle();
      expect(await v.count('.vt-disconnect-overlay')).toBe(0);
      v.relay.send({ type: 'vistel_device_online', payload: { serial: 'DEV1', playSessionId: 'play-2' } });
      await waitUntil(() => v.visible('.vt-disconnect-overlay'), 10000, 'recovering overlay');
      expect(await v.text('.vt-disconnect-reason')).toBe('正在尝试重新连接...');
    });
  });

  it('shows the administrator block only for this device', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const notice = (payload) => v.relay.send({ type: 'app_block_notice', payload: { status: 'blocked', serial: 'DEV1', local_key: 'K1', name: 'Game', ...payload } });
      notice({ serial: 'DEV2' });
      notice({ local_key: 'K2' });
      notice({ ws_url: 'ws://10.9.9.9:7000/device' });
      notice({ status: 'allowed' });
      await settle();
      expect(await v.count('.vt-toast')).toBe(0);
      notice({ name: '', package: 'com.example.game', ws_url: 'ws://10.0.0.5:7000/x' });
      await waitUntil(() => v.visible('.vt-toast'), 10000, 'toast');
      expect(await v.text('.vt-toast')).toBe('com.example.game 已被管理员限制使用');
    });
  });

  it('opens a second connection on a user retry and stops listening to the first', async () => {
    await withViewer({ stream: { auto: false } }, async (v) => {
      const first = await v.relay.waitForMessage('start_all_streams');
      v.relay.send({ type: 'vistel_video_closed', serial: 'DEV1' });
      await waitUntil(() => v.visible('.vt-retry-btn'), 10000, 'retry button');
      await v.page.locator('.vt-retry-btn').click();
      const second = await v.relay.waitForMessage((e) => e.type === 'start_all_streams' && e.conn === 2);
      expect(second.msg.projection_id).not.toBe(first.msg.projection_id);
      expect(v.relay.connections[0].open).toBe(true);
      v.relay.send({ type: 'device_status', serial: 'DEV1', online: false }, 1);
      await settle();
      expect(await v.count('.vt-offline-overlay')).toBe(0);
      v.relay.send({ type: 'device_status', serial: 'DEV1', online: false }, 2);
      await waitUntil(() => v.visible('.vt-offline-overlay'), 10000, 'offline from the new connection');
      // The old connection is closed once the new one closes.
      v.relay.closeConnections(1000, 2);
      await waitUntil(() => !v.relay.connections[0].open, 10000, 'first connection closed');
    });
  });
});
