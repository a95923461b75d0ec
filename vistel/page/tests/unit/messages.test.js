// Relay messages and a device switch, through the real handlers, with the features they call
// replaced by recorders (the views and the socket run in the browser tests).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const REMOTE = 'ws://10.0.0.5:7000/device';
let handleText;
let state;
let services;
const calls = [];
const send = (msg) => handleText(JSON.stringify(msg));

beforeAll(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  globalThis.fetch = vi.fn(async () => ({ json: async () => ({}) }));
  Object.assign(globalThis, { __serial: 'DEV1', __remoteURL: REMOTE, __windowID: 'w-1', __leaseID: 'lease-1', __wsURL: 'ws://127.0.0.1:9/ws' });
  ({ handleText } = await import('../../src/page/messages.js'));
  ({ state } = await import('../../src/page/state.js'));
  const provided = await import('../../src/page/services.js');
  services = provided.services;
  const record = (name) => (...args) => calls.push([name, ...args]);
  provided.provideServices(
    Object.fromEntries(
      ['showToast', 'requestPluginList', 'runAudioDecision', 'stopAudio', 'muteUntilReady', 'closePopups', 'clearPluginList', 'dropInputState', 'clearRoutes', 'fitWindowToVideo', 'takeAudioFocus'].map((n) => [n, record(n)]),
    ),
  );
});

afterAll(() => vi.restoreAllMocks());

beforeEach(() => {
  calls.length = 0;
  Object.assign(state, { serial: 'DEV1', remoteURL: REMOTE, takenOver: false, disconnected: false, reconnecting: false, playSessionId: '', loading: false });
  state.networkTestConfig = null;
});

const called = (name) => calls.filter(([n]) => n === name).map(([, ...args]) => args);

describe('relay messages', () => {
  it.each([
    ['vistel_media_reconnect resets the picture and shows reconnecting', { type: 'vistel_media_reconnect', payload: { serial: 'DEV1', ws_url: REMOTE } }, () => {
      expect(state.loading).toBe(true);
      expect(state.reconnecting).toBe(true);
      expect(state.disconnected).toBe(false);
    }],
    ['vistel_media_reconnect for another device is not ours', { type: 'vistel_media_reconnect', payload: { serial: 'DEV2' } }, () => {
      expect(state.loading).toBe(false);
    }],
    ['vistel_media_reconnect for another address is not ours', { type: 'vistel_media_reconnect', payload: { ws_url: 'ws://10.9.9.9:7000/device' } }, () => {
      expect(state.reconnecting).toBe(false);
    }],
    ['vistel_recovery_ready shows the recovering overlay on a fresh picture', { type: 'vistel_recovery_ready', payload: { serial: 'DEV1' } }, () => {
      expect(state.loading).toBe(true);
      expect([state.disconnected, state.disconnectReason, state.reconnecting]).toEqual([true, 'reconnecting', true]);
    }],
    ['remote_reconnected hides the overlay and asks for sound and plugins again', { type: 'remote_reconnected', ws_url: REMOTE }, () => {
      expect(state.disconnected).toBe(false);
      expect(called('runAudioDecision')).toEqual([[true]]);
      expect(called('requestPluginList')).toHaveLength(1);
    }],
    ['remote_reconnected for another device changes nothing', { type: 'remote_reconnected', ws_url: 'ws://10.9.9.9:7000/device' }, () => {
      expect(calls).toEqual([]);
    }],
    ['switch_toast shows the relay’s words for 2 s', { type: 'switch_toast', message: '切换中' }, () => {
      expect(called('showToast')).toEqual([['切换中', 2000]]);
    }],
    ['plugin_changed asks for the plugin list', { type: 'plugin_changed' }, () => {
      expect(called('requestPluginList')).toHaveLength(1);
    }],
    ['projection_network_test_updated applies the new settings', { type: 'projection_network_test_updated', config: { url: 'http://check' } }, () => {
      expect(state.networkTestConfig).toEqual({ url: 'http://check' });
    }],
    ['auto_quality_changed follows the relay', { type: 'auto_quality_changed', enabled: false }, () => {
      expect(state.autoQuality).toBe(false);
    }],
  ])('%s', (_, msg, check) => {
    if (msg.type === 'remote_reconnected') Object.assign(state, { disconnected: true, disconnectReason: 'connectionInterrupted' });
    send(msg);
    check();
  });

  it('auto_quality_changed without enabled: false turns automatic quality on', () => {
    state.autoQuality = false;
    send({ type: 'auto_quality_changed' });
    expect(state.autoQuality).toBe(true);
  });
});

describe('device switch', () => {
  it('stops the old sound, forgets the old device’s view and takes the new identity', async () => {
    Object.assign(state, { rotation: 90, qualityMenuOpen: true, latencyMs: 40, serverAddress: '10.0.0.5', deviceOffline: true });
    state.deviceScreenSize = { width: 720, height: 1280 };
    send({ type: 'switch_result', ok: true, window_id: 'w-1', serial: 'DEV9', local_key: 'K9', ws_url: 'ws://10.0.0.9:7000/device', lease_id: 'lease-9', screen_width: 1080, screen_height: 2400 });
    await vi.waitFor(() => expect(called('showToast')).toHaveLength(1));
    expect(called('stopAudio')).toEqual([['DEV1']]);
    for (const name of ['muteUntilReady', 'closePopups', 'clearPluginList', 'dropInputState', 'clearRoutes', 'requestPluginList']) {
      expect(called(name), name).toHaveLength(1);
    }
    expect(called('fitWindowToVideo')).toHaveLength(1);
    expect(state).toMatchObject({ serial: 'DEV9', lease: 'lease-9', localKey: 'K9', rotation: 0, qualityMenuOpen: false, latencyMs: -1, serverAddress: '', deviceOffline: false });
    expect(state.deviceScreenSize).toEqual({ width: 1080, height: 2400 });
    expect(new URL(state.relayURL).searchParams.get('serial')).toBe('DEV9');
    // The toast keeps its key, so it follows a language change while it shows.
    expect(called('showToast')[0][0]).toEqual({ key: 'switchedTo', values: { device: 'K9' } });
  });
});
