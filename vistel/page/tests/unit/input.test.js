import { describe, expect, it } from 'vitest';
import { KEY_TABLE, isBrowserShortcut, lookupKeyCode, metaState, typedCharacter } from '../../src/lib/keymap.js';
import { mapRotation, normalisePoint, touchPoints, wheelSigns } from '../../src/lib/touch.js';

describe('key table', () => {
  it.each([
    ['KeyA', 'a', 29],
    ['KeyZ', 'z', 54],
    ['Digit0', '0', 7],
    ['Digit9', '9', 16],
    ['Numpad3', '3', 10],
    ['F1', 'F1', 131],
    ['F12', 'F12', 142],
    ['Enter', 'Enter', 66],
    ['NumpadEnter', 'Enter', 66],
    ['Escape', 'Escape', 111],
    ['Slash', '/', 76],
    ['NumpadDecimal', '.', 56],
    ['NumpadDivide', '/', 154],
    // Num Lock off: the keypad names what it does.
    ['Numpad8', 'ArrowUp', 19],
    ['Numpad7', 'Home', 122],
    ['Numpad5', 'Clear', undefined],
    ['NumpadDecimal', 'Delete', 112],
    ['IntlRo', 'ro', undefined],
  ])('%s with key %s -> %s', (code, key, expected) => {
    expect(lookupKeyCode(code, key)).toBe(expected);
  });

  it('holds every documented code once', () => {
    expect(Object.keys(KEY_TABLE)).toHaveLength(26 + 20 + 12 + 4 + 2 + 1 + 1 + 1 + 1 + 1 + 2 + 2 + 3 + 1 + 1 + 1 + 8 + 1 + 3 + 3 + 2 + 3 + 2 + 4);
  });

  it.each([
    [{ shiftKey: true }, 0x40],
    [{ altKey: true }, 0x10],
    [{ ctrlKey: true }, 0x1000],
    [{ metaKey: true }, 0x20000],
    [{ ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }, 0x21050],
    [{}, 0],
  ])('meta state of %o is %i', (e, expected) => {
    expect(metaState(e)).toBe(expected);
  });

  it.each([
    [{ key: 'a' }, 'a'],
    [{ key: 'A', shiftKey: true }, 'A'],
    [{ key: ' ' }, ' '],
    [{ key: '😀' }, '😀'],
    [{ key: 'a', ctrlKey: true }, null],
    [{ key: 'a', altKey: true }, null],
    [{ key: 'Enter' }, null],
    [{ key: 'Dead' }, null],
  ])('typed character of %o is %s', (e, expected) => {
    expect(typedCharacter(e)).toBe(expected);
  });

  it('keeps browser shortcuts to the web view', () => {
    expect(isBrowserShortcut({ ctrlKey: true, code: 'KeyW' })).toBe(true);
    expect(isBrowserShortcut({ ctrlKey: true, code: 'Tab' })).toBe(true);
    expect(isBrowserShortcut({ ctrlKey: false, code: 'KeyW' })).toBe(false);
    expect(isBrowserShortcut({ ctrlKey: true, code: 'KeyA' })).toBe(false);
  });
});

describe('touch geometry', () => {
  const box = { left: 100, top: 50, width: 200, height: 400 };
  it.each([
    [100, 50, { x: 0, y: 0 }],
    [300, 450, { x: 1, y: 1 }],
    [200, 150, { x: 0.5, y: 0.25 }],
    [50, 500, { x: 0, y: 1 }],
  ])('(%i, %i) -> %o', (cx, cy, expected) => {
    expect(normalisePoint(cx, cy, box)).toEqual(expected);
  });

  it.each([
    [0, { x: 0.2, y: 0.3 }],
    [90, { x: 0.3, y: 0.8 }],
    [180, { x: 0.8, y: 0.7 }],
    [270, { x: 0.7, y: 0.2 }],
  ])('rotation %i maps (0.2, 0.3) to %o', (r, expected) => {
    const p = mapRotation({ x: 0.2, y: 0.3 }, r);
    expect(p.x).toBeCloseTo(expected.x);
    expect(p.y).toBeCloseTo(expected.y);
  });

  it('sends the displayed top-left corner as (0, 1) at 90 degrees', () => {
    expect(mapRotation({ x: 0, y: 0 }, 90)).toEqual({ x: 0, y: 1 });
  });

  it('mirrors the second finger through the centre', () => {
    expect(touchPoints({ x: 0.25, y: 0.75 }, true)).toEqual([
      { x: 0.25, y: 0.75 },
      { x: 0.75, y: 0.25 },
    ]);
    expect(touchPoints({ x: 0.25, y: 0.75 }, false)).toEqual([{ x: 0.25, y: 0.75 }]);
  });

  it.each([
    [0, 100, { h: -1, v: 1 }],
    [0, -100, { h: -1, v: -1 }],
    [30, 0, { h: 1, v: -1 }],
    [-30, 0, { h: -1, v: -1 }],
  ])('wheel (%i, %i) -> %o', (dx, dy, expected) => {
    expect(wheelSigns(dx, dy)).toEqual(expected);
  });
});
