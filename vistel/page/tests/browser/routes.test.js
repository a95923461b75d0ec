// The route badge, its probes against the relay simulator, and the high-latency warning with the
// network-check page.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));
// The remote is the simulator itself, so the automatic route's probe reaches it.
const onRelay = (relay) => ({ remoteURL: `ws://127.0.0.1:${relay.port}/ws/device` });

describe('route badge', () => {
  it('lists routes with live probes, moves by keyboard and asks the relay to switch', async () => {
    await withViewer({ stream: { auto: false }, globals: onRelay }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const remote = v.globals.remoteURL;
      v.relay.send({ type: 'remote_latency', ws_url: remote, latency_ms: 180.4, server_ip: '10.1.1.1' });
      // Another remote's routes, or a letter-case variant of ours, are not ours.
      v.relay.send({ type: 'projection_routes', ws_url: remote.toUpperCase(), serial: 'DEV1', data: { lines: [{ id: 9, name: 'X', url: '' }] }, selected_id: 9 });
      const lines = [
        { id: 11, name: ' East ', url: 'https://127.0.0.1:1/' },
        { id: 12, name: '', url: 'https://127.0.0.1:1/path' },
      ];
      v.relay.send({ type: 'projection_routes', ws_url: remote, serial: 'DEV1', data: { lines, default_url: '' }, selected_id: 11 });
      await waitUntil(async () => (await v.text('.route-trigger')).includes('180'), 10000, 'latency');
      expect(await v.page.locator('.route-trigger').getAttribute('class')).toContain('warn');
      expect(await v.page.locator('.route-trigger').getAttribute('title')).toBe('East · 180ms\n当前连接服务器 IP：10.1.1.1');

      await v.page.locator('.route-trigger').focus();
      await v.page.keyboard.press('ArrowDown');
      await waitUntil(() => v.visible('.route-menu'), 10000, 'menu');
      expect(await v.page.evaluate(() => document.activeElement.dataset.routeId)).toBe('11');
      expect(await v.page.locator('.route-option').allInnerTexts()).toEqual([
        expect.stringMatching(/^自动/),
        expect.stringMatching(/^East\s*180ms/),
        expect.stringMatching(/^线路2\s*不可用/),
      ]);
      // The automatic route is probed on the simulator with the probe query.
      await waitUntil(async () => /\d+ms/.test(await v.text('.route-option[data-route-id="0"] .route-result')), 10000, 'probe result');
      const probe = v.relay.connections.find((c) => c.url.includes('control_only=1'));
      expect(Object.fromEntries(new URL(probe.url, 'ws://x').searchParams)).toEqual({
        serial: 'DEV1',
        local_key: 'K1',
        control_only: '1',
        stream_type: 'jpeg',
      });
      await v.page.keyboard.press('ArrowDown');
      await v.page.keyboard.press('ArrowDown');
      expect(await v.page.evaluate(() => document.activeElement.dataset.routeId)).toBe('0');
      await v.page.keyboard.press('End');
      expect(await v.page.evaluate(() => document.activeElement.dataset.routeId)).toBe('12');
      await v.page.keyboard.press('Escape');
      expect(await v.count('.route-menu')).toBe(0);
      expect(await v.page.evaluate(() => document.activeElement.className)).toContain('route-trigger');

      // Probes stop with the menu; choosing sends the switch request.
      await v.page.locator('.route-trigger').click();
      await v.page.locator('.route-option[data-route-id="0"]').click();
      const pick = await v.relay.waitForMessage('select_projection_route');
      expect(pick.msg).toMatchObject({ route_id: 0, ws_url: remote, serial: 'DEV1' });
      expect(await v.count('.route-menu')).toBe(0);
      // Probe sockets are connections too: address the page's own one.
      v.relay.send({ type: 'projection_route_failed', serial: 'DEV1', lease_id: 'lease-1' }, 1);
      await waitUntil(async () => (await v.count('.vt-toast')) === 1, 10000, 'failure toast');
      expect(await v.text('.vt-toast')).toBe('线路未能完成平滑切换，继续使用可用线路');
    });
  });
});

describe('high latency', () => {
  it('warns after 5 s above the threshold, offers the network check and opens it in the page', async () => {
    const config = { url: 'https://check.example.invalid/speed', open_mode: 'internal', threshold_ms: 300 };
    await withViewer({ clock: true, stream: { auto: false }, params: { maxSize: 920, fps: 30, bitrate: 2000000, projectionNetworkTest: JSON.stringify(config) } }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      const remote = v.globals.remoteURL;
      const sample = async (ms) => {
        v.relay.send({ type: 'remote_latency', ws_url: remote, latency_ms: ms });
        await waitUntil(async () => (await v.text('.route-latency')) === String(ms), 10000, `sample ${ms}`);
      };
      for (let i = 0; i < 5; i++) {
        await sample(400 + i);
        await v.runFor(1000);
      }
      expect(await v.count('.vt-latency-notice')).toBe(0);
      await sample(450);
      await waitUntil(async () => (await v.count('.vt-latency-notice')) === 1, 10000, 'notice');
      expect(await v.text('.vt-latency-notice')).toBe('投屏延迟较高，建议检查当前网络。');
      expect(await v.count('.vt-network-test-button.glowing')).toBe(1);
      await v.runFor(3000);
      await waitUntil(async () => (await v.count('.vt-latency-notice')) === 0, 10000, 'notice gone');

      await v.page.route('https://check.example.invalid/**', (r) => r.fulfill({ contentType: 'text/html', body: '<p>speed</p>' }));
      await v.page.locator('.vt-network-test-button').click();
      await waitUntil(() => v.visible('.vt-network-dialog iframe'), 10000, 'dialog');
      expect(await v.page.locator('.vt-network-dialog iframe').getAttribute('src')).toBe(config.url);
      expect(await v.page.locator('.vt-network-dialog iframe').getAttribute('referrerpolicy')).toBe('no-referrer');
      await v.page.locator('.vt-network-browser').click();
      expect(await v.count('.vt-network-dialog')).toBe(0);
      expect((await v.bridgeCalls('__goOpenExternalURL')).map((c) => c.args)).toEqual([[config.url]]);

      // The same page again, closed with Escape.
      await v.page.locator('.vt-network-test-button').click();
      await waitUntil(() => v.visible('.vt-network-dialog'), 10000, 'dialog again');
      await v.page.keyboard.press('Escape');
      expect(await v.count('.vt-network-dialog')).toBe(0);
      await settle();
    });
  });
});
