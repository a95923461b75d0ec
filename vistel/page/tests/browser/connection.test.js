// The relay connection with the page's clock under test control: reconnects, the connect guard,
// taking over, placeholder windows and device switches.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';
import { findVistel, startVistel } from './vistel.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

describe('reconnect', () => {
  it('reconnects 2 s after every close, asking the host for the relay port first', async () => {
    await withViewer({ clock: true, stream: { auto: false } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      // From now on the relay hangs up at once, so every attempt ends in a close.
      v.relay.on('connection', (c) => setTimeout(() => c.socket.close(1011), 20));
      const portAsks = () => v.server.requests.filter((p) => p === '/api/ws-port').length;
      for (let attempt = 2; attempt <= 4; attempt++) {
        v.relay.closeConnections(1011);
        await waitUntil(() => portAsks() >= attempt - 1, 10000, 'port refresh');
        await waitUntil(() => v.visible('.vt-disconnect-overlay'), 10000, 'overlay');
        expect(await v.text('.vt-disconnect-reason')).toBe('连接中断了');
        await v.runFor(1990);
        await settle();
        expect(v.relay.connections).toHaveLength(attempt - 1);
        await v.runFor(10);
        await v.relay.waitForConnection(attempt);
      }
    });
  });

  it('gives up on an attempt after 10 s, shows the time-out and tries again 2 s later', async () => {
    const stall = (relay) => {
      relay.stallUpgrades = true;
    };
    await withViewer({ clock: true, prepareRelay: stall }, async (v) => {
      await waitUntil(() => v.relay.stalled.length === 1, 10000, 'first attempt');
      await v.runFor(9990);
      await settle();
      expect(await v.count('.vt-disconnect-overlay')).toBe(0);
      await v.runFor(10);
      await waitUntil(() => v.visible('.vt-disconnect-overlay'), 10000, 'time-out overlay');
      expect(await v.text('.vt-disconnect-reason')).toBe('WebSocket 连接超过 10 秒，正在自动重试');
      await v.waitForLog('[Vistel] WebSocket 连接超过 10 秒，关闭本次连接并自动重试');
      v.relay.stallUpgrades = false;
      await waitUntil(() => v.server.requests.includes('/api/ws-port'), 10000, 'port refresh');
      // The close that follows keeps the time-out reason.
      expect(await v.text('.vt-disconnect-reason')).toBe('WebSocket 连接超过 10 秒，正在自动重试');
      await v.runFor(2000);
      await v.relay.waitForMessage('start_all_streams');
      await waitUntil(async () => (await v.count('.vt-disconnect-overlay')) === 0, 10000, 'overlay hidden');
    });
  });
});

describe('taken over', () => {
  it('ignores the relay, sends nothing, stays closed, and reconnects only on request', async () => {
    await withViewer({ clock: true, stream: { auto: false } }, async (v) => {
      const start = await v.relay.waitForMessage('start_all_streams');
      // Another projection's notice is not ours.
      v.relay.send({ type: 'projection_taken_over', serial: 'DEV1', projection_id: 'pc-ui-other' });
      await settle();
      expect(await v.count('.projection-takeover')).toBe(0);

      v.relay.send({ type: 'projection_taken_over', payload: { serial: 'DEV1', projectionId: start.msg.projection_id } });
      await waitUntil(() => v.visible('.projection-takeover'), 10000, 'taken-over card');
      expect(await v.text('.projection-takeover')).toContain('投屏已在另一端打开');
      expect(await v.count('.vt-disconnect-overlay')).toBe(0);
      v.relay.clear();

      // Pictures and status messages are ignored; the theme still applies.
      const [unit] = v.relay.clipUnits();
      v.relay.sendBinary(unit.data);
      v.relay.send({ type: 'quality_changed', presetName: 'ultra', maxSize: 1280, fps: 60, bitrate: 3000000 });
      v.relay.send({ type: 'device_status', serial: 'DEV1', online: false });
      v.relay.send({ type: 'theme', theme: 'light', variables: { '--accent': '#123456' } });
      await waitUntil(async () => (await v.page.evaluate(() => document.documentElement.dataset.theme)) === 'light', 10000, 'theme');
      // The user's own choices go nowhere either.
      await v.page.locator('.vt-quality-btn').click();
      await v.page.locator('.vt-quality-item', { hasText: '流畅' }).click();
      await v.runFor(3000);
      await settle();
      // Only screen-option changes travel (they bypass the envelope): the audio switch-off and the
      // preset; no control message, no quality request, no key-frame or size request.
      expect(new Set(v.relay.messages().map((e) => e.type))).toEqual(new Set(['screen_options_update']));
      expect(await v.count('.vt-offline-overlay')).toBe(0);
      expect(await v.text('.vt-quality-actual')).toBe('720/24fps/2M');

      // No automatic reconnect after the relay hangs up.
      v.relay.closeConnections();
      await settle(500);
      await v.runFor(5000);
      await settle();
      expect(v.relay.connections).toHaveLength(1);

      await v.page.locator('.vt-reopen-btn').click();
      await v.relay.waitForConnection(2);
      const restart = await v.relay.waitForMessage((e) => e.type === 'start_all_streams' && e.conn === 2);
      expect(restart.msg.projection_id).not.toBe(start.msg.projection_id);
      expect(await v.count('.projection-takeover')).toBe(0);
      expect(restart.msg.screenOptions.play_audio).toBe(false);
    });
  });
});

describe('placeholder window', () => {
  const placeholderGlobals = { windowID: '__idle_1__', serial: '__idle_1__', leaseID: '', localKey: '', remoteURL: '', params: '{}' };

  async function expectOnlyScreenOptions(v) {
    const update = await v.relay.waitForMessage('screen_options_update');
    expect(Object.keys(update.msg)).toEqual(['type', 'screenOptions']);
    expect(Object.keys(update.msg.screenOptions)).toEqual([
      'auto_quality',
      'max_size',
      'fps',
      'bitrate',
      'play_audio',
      'clipboard_sync',
      'auto_input_method',
      'preset_name',
      'platform',
      'toolbar_buttons',
    ]);
    expect(v.relay.connections[0].url).toBe('/ws?mode=raw&window_id=__idle_1__&serial=__idle_1__');
    await settle(1500);
    expect(v.relay.messages().map((e) => e.type)).toEqual(['screen_options_update']);
    expect(await v.page.title()).toBe('__idle_1__ - Orvane - 大屏');
  }

  it('sends only its screen options and asks the host for parameters', async () => {
    await withViewer({ globals: placeholderGlobals }, async (v) => {
      await expectOnlyScreenOptions(v);
      expect(v.server.requests.filter((p) => p === '/api/params').length).toBeGreaterThanOrEqual(2);
    });
  });

  // The same page served by the real host, when it has been built.
  it.skipIf(!findVistel())('does the same when vistel serves it', async () => {
    let host = null;
    try {
      await withViewer(
        {
          pageURL: async (relay) => {
            host = await startVistel({ relayPort: relay.port });
            return host.url('serial=__idle_1__&window_id=__idle_1__');
          },
        },
        async (v) => {
          expect(await v.page.evaluate(() => [window.__windowID, window.__serial, window.__leaseID, window.__remoteURL])).toEqual([
            '__idle_1__',
            '__idle_1__',
            '',
            '',
          ]);
          await expectOnlyScreenOptions(v);
          expect(host.log()).toContain('[HTTP] ServeWindow 返回(placeholder) serial=__idle_1__');
        },
      );
    } finally {
      await host?.stop();
    }
  });

  it('takes a device from switch_result without reopening the socket', async () => {
    const globals = { windowID: '__idle_2__', serial: '__idle_2__', leaseID: '', localKey: '', remoteURL: '', params: '{}' };
    await withViewer({ globals }, async (v) => {
      await v.relay.waitForMessage('screen_options_update');
      v.relay.send({ type: 'switch_result', ok: true, window_id: 'someone-else', serial: 'X' });
      await settle();
      expect(await v.page.title()).toBe('__idle_2__ - Orvane - 大屏');

      v.relay.send({
        type: 'switch_result',
        ok: true,
        window_id: '__idle_2__',
        serial: 'DEV9',
        local_key: 'K9',
        remark: 'Shelf',
        ws_url: 'ws://10.0.0.9:7000/device',
        lease_id: 'lease-9',
        projection_id: 'pc-ui-from-relay',
        screen_width: 1080,
        screen_height: 2400,
        initial_sized: true,
      });
      await waitUntil(async () => (await v.page.title()) === 'Shelf(K9) - Orvane - 大屏', 10000, 'title');
      await waitUntil(() => v.visible('.vt-toast'), 10000, 'toast');
      expect(await v.text('.vt-toast')).toBe('已切换：K9');
      expect(v.relay.connections).toHaveLength(1);
      // Control messages now carry the new lease; the next reconnect uses the new identity.
      v.relay.clear();
      await v.page.locator('.vt-quality-btn').click();
      await v.page.locator('.vt-quality-item', { hasText: '超清' }).click();
      const qcr = await v.relay.waitForMessage('quality_change_request');
      expect(qcr.msg).toMatchObject({
        serial: 'DEV9',
        window_id: '__idle_2__',
        lease_id: 'lease-9',
        params: { maxSize: 1280, fps: 60, bitrate: 3000000, presetName: 'ultra' },
      });
      v.relay.closeConnections();
      await v.relay.waitForConnection(2, 8000);
      const url = new URL(v.relay.connections[1].url, 'ws://x');
      expect(Object.fromEntries(url.searchParams)).toEqual({
        mode: 'raw',
        window_id: '__idle_2__',
        serial: 'DEV9',
        lease_id: 'lease-9',
        local_key: 'K9',
      });
      const start = await v.relay.waitForMessage('start_all_streams');
      expect(start.msg.devices).toEqual([{ serial: 'DEV9', ws_url: 'ws://10.0.0.9:7000/device' }]);
      expect(start.msg.projection_id).toBe('pc-ui-from-relay');
    });
  });
});
