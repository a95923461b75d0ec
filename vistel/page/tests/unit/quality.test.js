import { describe, expect, it } from 'vitest';
import { currentPreset, formatVideoConfig, parsePresets, reconcileSelection, validVideoConfig } from '../../src/lib/quality.js';

describe('formatVideoConfig', () => {
  it.each([
    [{ maxSize: 920, fps: 30, bitrate: 2000000 }, '920/30fps/2M'],
    [{ maxSize: 720, fps: 24, bitrate: 1500000 }, '720/24fps/1.5M'],
    [{ maxSize: 640, fps: 15, bitrate: 800000 }, '640/15fps/800K'],
    [{ maxSize: 1280, fps: 60, bitrate: 1234567 }, '1280/60fps/1.23M'],
    [{ maxSize: 1280, fps: 60, bitrate: 1000000 }, '1280/60fps/1M'],
    [{ maxSize: 480, fps: 10, bitrate: 999600 }, '480/10fps/1000K'],
    [{ maxSize: 480, fps: 10, bitrate: 1499 }, '480/10fps/1K'],
  ])('%o -> %s', (config, text) => {
    expect(formatVideoConfig(config)).toBe(text);
  });
});

describe('validVideoConfig', () => {
  it.each([
    [{ maxSize: 0, fps: 30, bitrate: 2000000 }, null],
    [{ maxSize: 920, fps: '30', bitrate: 2000000 }, null],
    [{ maxSize: 920, fps: 30, bitrate: Infinity }, null],
    [{ maxSize: 920, fps: 30, bitrate: -1 }, null],
    [{ maxSize: 920, fps: 30, bitrate: 2000000, automatic: 'true' }, { maxSize: 920, fps: 30, bitrate: 2000000, automatic: false }],
    [{ maxSize: 720, fps: 24, bitrate: 1500000, automatic: true }, { maxSize: 720, fps: 24, bitrate: 1500000, automatic: true }],
  ])('%o', (report, expected) => {
    expect(validVideoConfig(report)).toEqual(expected);
  });
});

describe('presets', () => {
  it('fills missing fields and accepts JSON text', () => {
    expect(parsePresets('[{"name":"a"},{"name":"b","size":1080,"fps":60,"bitrate":4000000,"default":1}]')).toEqual([
      { name: 'a', size: 720, fps: 30, bitrate: 2000000, default: false },
      { name: 'b', size: 1080, fps: 60, bitrate: 4000000, default: true },
    ]);
  });

  it.each([[[]], ['not json'], [{ name: 'x' }], [null]])('ignores %o', (value) => {
    expect(parsePresets(value)).toBeNull();
  });

  it('keeps a listed selection, else picks the default, else the first', () => {
    const list = parsePresets([{ name: 'a' }, { name: 'b', default: true }]);
    expect(reconcileSelection(list, 'a')).toBe('a');
    expect(reconcileSelection(list, 'gone')).toBe('b');
    expect(reconcileSelection(parsePresets([{ name: 'a' }, { name: 'c' }]), 'gone')).toBe('a');
    expect(currentPreset(list, '').name).toBe('b');
  });
});
