// The page as the real host delivers it: in vistel's own WebKitGTK window, and to chromium with a
// bound window's globals. Runs when the built vistel has its page server and a display exists.
import { describe, expect, it } from 'vitest';
import { startRelay } from '../../../../tools/relay-sim/src/relay.js';
import { useViewers } from './suite.js';
import { findVistel, startVistel } from './vistel.js';

const withViewer = useViewers();
const canRun = Boolean(findVistel() && process.env.DISPLAY);

function openCommand(relayPort) {
  return {
    cmd: 'open',
    id: 'open-1',
    window_id: 'win-7',
    lease_id: 'L7',
    serial: 'DEV7',
    ws_url: `ws://127.0.0.1:${relayPort}/ws?mode=raw&window_id=win-7&serial=DEV7`,
    remote_url: 'ws://10.0.0.7:7000/device',
    params: '{"maxSize":720,"fps":30,"bitrate":1500000,"presetName":"smooth","autoQuality":false}',
  };
}

describe.skipIf(!canRun)('served by vistel', () => {
  it('runs in vistel’s WebKitGTK window: starts the streams and takes the H.264 stream', async () => {
    const relay = await startRelay({ clipDir: globalThis.__vistelTestPaths.clipDir, streamOptions: { previews: 1 } });
    const host = await startVistel({ relayPort: relay.port });
    try {
      host.send(openCommand(relay.port));
      const result = await host.waitForMessage((m) => m.type === 'result' && m.id === 'open-1');
      expect(result.ok).toBe(true);
      const ready = await host.waitForMessage((m) => m.event === 'window_ready');
      expect(ready).toMatchObject({ window_id: 'win-7', lease_id: 'L7', serial: 'DEV7', hwnd: expect.stringMatching(/^\d+$/) });
      const start = await relay.waitForMessage('start_all_streams', 30000);
      expect(start.msg).toMatchObject({
        params: { maxSize: 720, fps: 30, bitrate: 1500000, autoQuality: false },
        devices: [{ serial: 'DEV7', ws_url: 'ws://10.0.0.7:7000/device' }],
        screenOptions: { preset_name: 'smooth', platform: 'windows' },
      });
      // The first H.264 unit makes the page ask for the stream size: the picture path is live.
      const cs = await relay.waitForMessage('control_change_size', 30000);
      expect(cs.msg).toMatchObject({ window_id: 'win-7', lease_id: 'L7', payload: { serial: 'DEV7', maxSize: 720 } });
    } finally {
      await host.stop();
      await relay.close();
    }
  });

  it('hands chromium the bound window’s globals', async () => {
    let host = null;
    try {
      await withViewer(
        {
          stream: { auto: false },
          pageURL: async (relay) => {
            host = await startVistel({ relayPort: relay.port });
            host.send(openCommand(relay.port));
            await host.waitForMessage((m) => m.type === 'result' && m.id === 'open-1');
            return host.url('serial=DEV7&window_id=win-7');
          },
        },
        async (v) => {
          // vistel's own window and chromium both load the page and connect to the relay.
          const globals = await v.page.evaluate(() => [window.__windowID, window.__leaseID, window.__serial, window.__remoteURL]);
          expect(globals).toEqual(['win-7', 'L7', 'DEV7', 'ws://10.0.0.7:7000/device']);
          const starts = () => v.relay.messages('start_all_streams');
          await v.relay.waitForMessage((e) => e.type === 'start_all_streams', 30000);
          expect(starts().every((e) => e.msg.devices[0].serial === 'DEV7')).toBe(true);
          expect(await v.page.title()).toBe('DEV7 - Orvane - 大屏');
        },
      );
    } finally {
      await host?.stop();
    }
  });
});
