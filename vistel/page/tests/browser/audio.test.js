// Audio focus across windows: only the window the host names plays, and focus moving stops the
// other; the setting, placeholders and malformed packets.
import { describe, expect, it } from 'vitest';
import { waitUntil } from './harness.js';
import { useViewers } from './suite.js';

const withViewer = useViewers();
const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));

function giveFocus(v, id) {
  return v.page.evaluate((holder) => {
    window.__vistelAudioFocus = holder;
    window.dispatchEvent(new Event('vistel-audio-focus'));
  }, id);
}

const audioTypes = (v) => v.relay.messages().filter((e) => e.type === 'audio_start' || e.type === 'audio_stop').map((e) => e.type);

function adpcmPacket(n) {
  const b = new Uint8Array(1 + 11 + n);
  b[0] = 0xa3;
  b[1] = 1;
  new DataView(b.buffer).setUint16(3, n, true);
  for (let i = 13; i < b.length; i++) b[i] = (i * 37) & 0xff;
  return b;
}

describe('audio focus', () => {
  it('starts sound only in the focused window and stops it when focus moves', async () => {
    await withViewer({ globals: { windowID: 'w-1', serial: 'DEV1' }, stream: { auto: false } }, async (a) => {
      await withViewer({ globals: { windowID: 'w-2', serial: 'DEV2' }, stream: { auto: false } }, async (b) => {
        await a.relay.waitForMessage('start_all_streams');
        await b.relay.waitForMessage('start_all_streams');
        expect(audioTypes(a)).toEqual([]);
        await Promise.all([giveFocus(a, 'w-1'), giveFocus(b, 'w-1')]);
        const start = await a.relay.waitForMessage('audio_start');
        expect(start.msg).toEqual({ type: 'audio_start', id: expect.stringMatching(/^as-\d+$/), serial: 'DEV1', payload: { adpcm: true } });
        await a.waitForLog('[Audio] 音频');

        // The worklet takes packets; broken ones are dropped without harm.
        a.relay.sendBinary(adpcmPacket(512));
        a.relay.sendBinary(adpcmPacket(512).subarray(0, 100));
        a.relay.sendBinary(Uint8Array.from([0xa2, 1, 2, 3, 4, 5, 6]));
        a.relay.sendBinary(Uint8Array.from([0xa2, 0, 0, 0, 0]));
        await settle();

        await Promise.all([giveFocus(a, 'w-2'), giveFocus(b, 'w-2')]);
        await a.relay.waitForMessage('audio_stop');
        await b.relay.waitForMessage('audio_start');
        await settle();
        expect(audioTypes(a)).toEqual(['audio_start', 'audio_stop']);
        expect(audioTypes(b)).toEqual(['audio_start']);

        // The setting off stops the sound and is saved.
        await b.page.locator('.vt-side-settings').click();
        await b.page.locator('[data-setting="audio"] input').uncheck();
        await b.relay.waitForMessage('audio_stop');
        expect((await b.bridgeCalls('__goSaveAudioConfig')).map((c) => c.args)).toEqual([['{"enabled":false}']]);
        await giveFocus(b, 'w-2');
        await settle();
        expect(audioTypes(b)).toEqual(['audio_start', 'audio_stop']);
        expect([...a.logs, ...b.logs].filter((l) => l.startsWith('pageerror'))).toEqual([]);
        expect(a.logs.some((l) => l.includes('[Audio] 初始化失败') || l.includes('[AudioPlayer] worklet error'))).toBe(false);
      });
    });
  });

  it('rests the audio context while no sound comes and plays the packet that wakes it', async () => {
    // Watches the page's real audio context and what reaches its worklet.
    const initScript = () => {
      const seen = { contexts: [], posts: 0 };
      window.__audioSeen = seen;
      const RealContext = window.AudioContext;
      window.AudioContext = class extends RealContext {
        constructor(...args) {
          super(...args);
          seen.contexts.push(this);
        }
      };
      const RealNode = window.AudioWorkletNode;
      window.AudioWorkletNode = class extends RealNode {
        constructor(...args) {
          super(...args);
          const post = this.port.postMessage.bind(this.port);
          this.port.postMessage = (m, transfer) => {
            if (m !== null) seen.posts++;
            post(m, transfer);
          };
        }
      };
    };
    await withViewer({ globals: { windowID: 'w-1', serial: 'DEV1' }, stream: { auto: false }, initScript }, async (v) => {
      await v.relay.waitForMessage('start_all_streams');
      await giveFocus(v, 'w-1');
      await v.relay.waitForMessage('audio_start');
      await v.waitForLog('[Audio] 音频播放已启用');
      const seen = () => v.page.evaluate(() => ({ state: window.__audioSeen.contexts[0]?.state, posts: window.__audioSeen.posts }));
      await waitUntil(async () => (await seen()).state === 'suspended', 3000);
      expect((await seen()).posts).toBe(0);
      v.relay.sendBinary(adpcmPacket(512));
      await waitUntil(async () => (await seen()).state === 'running', 3000);
      await waitUntil(async () => (await seen()).posts === 1, 3000);
      expect(v.logs.filter((l) => l.startsWith('pageerror') || l.includes('无法恢复'))).toEqual([]);
    });
  });

  it('never starts sound in a placeholder window', async () => {
    const globals = { windowID: '__idle_1__', serial: '__idle_1__', leaseID: '', localKey: '', remoteURL: '' };
    await withViewer({ globals }, async (v) => {
      await v.relay.waitForMessage('screen_options_update');
      await giveFocus(v, '__idle_1__');
      await settle(500);
      expect(audioTypes(v)).toEqual([]);
    });
  });
});
