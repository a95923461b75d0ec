// The control envelope and the stall watchdog against a stand-in socket and decoder, with fake
// timers (the real socket and decoder run in the browser tests).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeSocketClass } from './support/fakeSocket.js';

const FakeSocket = fakeSocketClass({ reportsClose: true });

class SilentDecoder {
  static made = 0;
  constructor() {
    SilentDecoder.made++;
    this.state = 'unconfigured';
  }
  configure() {
    this.state = 'configured';
  }
  decode() {}
  close() {
    this.state = 'closed';
  }
}

const SC = [0, 0, 0, 1];
const KEY = new Uint8Array([...SC, 0x67, 0x42, 0xc0, 0x1f, 1, 2, ...SC, 0x68, 0xce, 1, ...SC, 0x65, 0x88, 1, 2, 3]);

let conn;
let stream;
let state;
let socket;

beforeAll(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.useFakeTimers();
  Object.assign(globalThis, {
    WebSocket: FakeSocket,
    VideoDecoder: SilentDecoder,
    EncodedVideoChunk: class {},
    isSecureContext: true,
    fetch: vi.fn(async () => ({ json: async () => ({ maxSize: 920, fps: 30, bitrate: 2000000 }) })),
  });
  globalThis.__wsURL = 'ws://127.0.0.1:9001/ws?mode=raw';
  globalThis.__windowID = 'w-1';
  globalThis.__leaseID = 'lease-1';
  globalThis.__serial = 'DEV1';
  globalThis.__remoteURL = 'ws://10.0.0.5:7000/device';
  conn = await import('../../src/page/connection.js');
  stream = await import('../../src/page/stream.js');
  ({ state } = await import('../../src/page/state.js'));
  const canvas = document.createElement('canvas');
  canvas.getContext = () => ({ clearRect() {}, drawImage() {} });
  stream.attachCanvas(canvas, document.createElement('div'));
  conn.connectWS();
  socket = FakeSocket.all.at(-1);
  socket.open();
  await vi.waitFor(() => expect(socket.types()).toContain('start_all_streams'));
});

afterAll(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

beforeEach(() => {
  socket.sent = [];
  state.takenOver = false;
  state.swapPending = false;
  state.disconnected = false;
});

describe('sendCtrl', () => {
  const changeSize = { payload: { serial: 'DEV1', maxSize: 920, fps: 30, bitrate: 2000000 } };

  it('appends window and lease to the message', () => {
    conn.sendCtrl({ type: 'switch_next' });
    expect(socket.sent).toEqual([{ type: 'switch_next', window_id: 'w-1', lease_id: 'lease-1' }]);
  });

  it('sends only reconnect_vistel while taken over', () => {
    state.takenOver = true;
    for (const type of ['control_touch', 'control_change_size', 'switch_prev', 'quality_change_request', 'reconnect_vistel']) conn.sendCtrl({ type });
    expect(socket.types()).toEqual(['reconnect_vistel']);
  });

  it('withholds device controls during a swap but lets the size request through', () => {
    state.swapPending = true;
    const types = ['control_touch', 'control_text', 'control_change_size', 'plugin_execute', 'plugin_ui_submit', 'vistel_upload_request', 'switch_next', 'group_ctrl'];
    for (const type of types) conn.sendCtrl({ type, ...(type === 'control_change_size' ? changeSize : {}) });
    expect(socket.types()).toEqual(['control_change_size', 'switch_next', 'group_ctrl']);
  });

  it('withholds device controls when the swap list names this device', () => {
    state.swapList = [{ serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/device' }];
    conn.sendCtrl({ type: 'control_keycode' });
    state.swapList = [{ serial: 'DEV1', ws_url: 'ws://10.0.0.5:7000/elsewhere' }];
    conn.sendCtrl({ type: 'control_scroll', payload: { serial: 'DEV1', x: 0.5, y: 0.5, h: 0, v: 1 } });
    state.swapList = [];
    expect(socket.types()).toEqual(['control_scroll']);
  });
});

describe('stallWatchdog', () => {
  it('rebuilds twice at least 3 s apart, then asks the relay to reconnect', () => {
    state.h264Active = true;
    stream.initDecoder();
    stream.decodeH264(KEY);
    const made = SilentDecoder.made;
    // Input without output: two ticks with 12 or more units rebuild and ask for a key frame.
    // A rebuilt decoder drops deltas until a key frame, so keep feeding key units.
    const tick = (units) => {
      for (let i = 0; i < units; i++) stream.decodeH264(KEY);
      vi.advanceTimersByTime(500);
    };
    tick(6);
    tick(6);
    expect(SilentDecoder.made).toBe(made + 1);
    expect(socket.types()).toContain('request_h264_keyframe');
    // Not again within 3 s.
    for (let t = 0; t < 5; t++) tick(6);
    expect(SilentDecoder.made).toBe(made + 1);
    tick(6);
    expect(SilentDecoder.made).toBe(made + 2);
    expect(socket.types()).not.toContain('reconnect_vistel');
    for (let t = 0; t < 6; t++) tick(6);
    expect(socket.types()).toContain('reconnect_vistel');
    expect(socket.sent.find((m) => m.type === 'reconnect_vistel')).toEqual({
      type: 'reconnect_vistel',
      serial: 'DEV1',
      ws_url: 'ws://10.0.0.5:7000/device',
      window_id: 'w-1',
      lease_id: 'lease-1',
    });
  });

  it('stays quiet while the overlay is shown', () => {
    state.h264Active = true;
    stream.initDecoder();
    const made = SilentDecoder.made;
    state.disconnected = true;
    for (let t = 0; t < 10; t++) {
      for (let i = 0; i < 10; i++) stream.decodeH264(KEY);
      vi.advanceTimersByTime(500);
    }
    expect(SilentDecoder.made).toBe(made);
  });
});

describe('connection loss', () => {
  it('shows the overlay, refreshes the port and reconnects after 2 s', async () => {
    globalThis.fetch = vi.fn(async (url) => ({ json: async () => (url === '/api/ws-port' ? { port: 9100 } : {}) }));
    const before = FakeSocket.all.length;
    socket.close();
    expect(state.disconnected).toBe(true);
    await vi.waitFor(() => expect(globalThis.fetch).toHaveBeenCalledWith('/api/ws-port'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(FakeSocket.all.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all.length).toBe(before + 1);
    expect(FakeSocket.all.at(-1).url).toBe('ws://127.0.0.1:9100/ws?mode=raw');
  });
});
