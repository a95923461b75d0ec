// Tearing the page down in the middle of everything: a press on the picture ends with its up
// message, and no timer or window listener the page started is left behind.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { fakeSocketClass } from './support/fakeSocket.js';

const FakeSocket = fakeSocketClass();

beforeAll(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  Object.assign(globalThis, {
    WebSocket: FakeSocket,
    fetch: vi.fn(async () => ({ json: async () => ({ maxSize: 920, fps: 30, bitrate: 2000000 }) })),
    __wsURL: 'ws://127.0.0.1:9001/ws?mode=raw',
    __windowID: 'w-1',
    __leaseID: 'lease-1',
    __serial: 'DEV1',
    __remoteURL: 'ws://10.0.0.5:7000/device',
  });
});

afterAll(() => vi.restoreAllMocks());

/** Timers started and not yet run or cleared. */
function trackTimers() {
  const live = new Set();
  const real = { setTimeout, clearTimeout, setInterval, clearInterval };
  globalThis.setTimeout = (fn, ms, ...args) => {
    const id = real.setTimeout(
      (...a) => {
        live.delete(id);
        if (typeof fn === 'function') fn(...a);
      },
      ms,
      ...args,
    );
    live.add(id);
    return id;
  };
  globalThis.setInterval = (fn, ms, ...args) => {
    const id = real.setInterval(fn, ms, ...args);
    live.add(id);
    return id;
  };
  globalThis.clearTimeout = (id) => {
    live.delete(id);
    real.clearTimeout(id);
  };
  globalThis.clearInterval = (id) => {
    live.delete(id);
    real.clearInterval(id);
  };
  return { live, restore: () => Object.assign(globalThis, real) };
}

describe('tear-down', () => {
  it('ends a press, and leaves no timer or drag listener behind', async () => {
    const { installFeatures } = await import('../../src/page/features.js');
    const { default: App } = await import('../../src/App.vue');
    const { startDrag } = await import('../../src/page/sidebar.js');
    installFeatures();
    const wrapper = mount(App, { attachTo: document.body });
    // From here on (the view library's own start-up timer is not the page's).
    const timers = trackTimers();
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(1));
    const socket = FakeSocket.all[0];
    socket.readyState = 1;
    socket.onopen();
    await vi.waitFor(() => expect(socket.sent.map((m) => m.type)).toContain('plugin_list_req'));

    const added = new Map();
    const count = (type, d) => added.set(type, (added.get(type) ?? 0) + d);
    const realAdd = window.addEventListener.bind(window);
    const realRemove = window.removeEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation((type, ...rest) => (count(type, 1), realAdd(type, ...rest)));
    vi.spyOn(window, 'removeEventListener').mockImplementation((type, ...rest) => (count(type, -1), realRemove(type, ...rest)));
    vi.spyOn(document, 'addEventListener').mockImplementation(function (type, ...rest) {
      count(`document:${type}`, 1);
      return EventTarget.prototype.addEventListener.call(this, type, ...rest);
    });
    vi.spyOn(document, 'removeEventListener').mockImplementation(function (type, ...rest) {
      count(`document:${type}`, -1);
      return EventTarget.prototype.removeEventListener.call(this, type, ...rest);
    });

    // Everything at once: a press on the picture, a composition, a title-bar press and a
    // settings drag (the plugin list retry is already waiting).
    await wrapper.find('canvas.vt-canvas').trigger('pointerdown', { button: 0, pointerId: 1, clientX: 5, clientY: 5 });
    await wrapper.find('.vt-hidden-input').trigger('compositionend', { data: 'x' });
    await wrapper.find('.vt-titlebar').trigger('mousedown', { button: 0, screenX: 10, screenY: 10 });
    startDrag(0, { button: 0, preventDefault() {} }, document.body);
    socket.sent = [];

    wrapper.unmount();
    await flushPromises();
    const touches = socket.sent.filter((m) => m.type === 'control_touch').map((m) => m.payload.action);
    expect(touches).toEqual([1]);
    timers.restore();
    expect(timers.live.size).toBe(0);
    for (const [type, n] of added) expect(n, type).toBeLessThanOrEqual(0);
  }, 30000);
});
