import { describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import App from '../../src/App.vue';

describe('boot', () => {
  it('reports ready to the host once mounted, after asking for the saved settings', async () => {
    const calls = [];
    const bridge = (name, answer) => {
      window[name] = vi.fn(() => {
        calls.push(name);
        return Promise.resolve(answer);
      });
    };
    bridge('__goReady', null);
    bridge('__goGetAutoInputMethodConfig', '{"enabled":false}');
    bridge('__goHasAudioConfig', true);
    bridge('__goGetAudioConfig', '{"enabled":false}');
    globalThis.fetch = vi.fn(() => Promise.reject(new Error('offline')));
    const wrapper = mount(App);
    for (let i = 0; i < 10 && !calls.includes('__goReady'); i++) await flushPromises();
    expect(calls.indexOf('__goGetAutoInputMethodConfig')).toBeLessThan(calls.indexOf('__goReady'));
    expect(calls).toContain('__goGetAudioConfig');
    expect(wrapper.find('.vistel-window .vt-titlebar').exists()).toBe(true);
    expect(wrapper.find('.vt-main .vt-canvas-area canvas.vt-canvas').exists()).toBe(true);
    wrapper.unmount();
  });
});
