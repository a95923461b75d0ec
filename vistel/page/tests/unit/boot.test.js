import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import App from '../../src/App.vue';

describe('boot', () => {
  it('reports ready to the host once mounted', () => {
    window.__goReady = vi.fn();
    mount(App);
    expect(window.__goReady).toHaveBeenCalledTimes(1);
  });
});
