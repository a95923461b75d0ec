import { describe, expect, it } from 'vitest';
import { effectiveAspect, fitRect, resizeRect, sidebarOverflows } from '../../src/lib/windowFit.js';

const work = { w: 1920, h: 1040 };

describe('fitting the window to the picture', () => {
  it('keeps the picture area and the centre: 450x800 for 720x1280 becomes 464x776', () => {
    const r = fitRect({ x: 100, y: 100, w: 450, h: 800 }, work, 720 / 1280);
    expect(r).toEqual({ x: 93, y: 112, w: 464, h: 776 });
  });

  it('limits a tall picture to the work area height and derives the width', () => {
    const r = fitRect({ x: 0, y: 0, w: 900, h: 1000 }, work, 1080 / 2400);
    expect(r.h).toBe(1020);
    expect(r.w).toBe(Math.round(984 * (1080 / 2400)) + 48);
  });

  it('limits a wide picture to the work area width', () => {
    const r = fitRect({ x: 0, y: 0, w: 1900, h: 1000 }, work, 32 / 9);
    expect(r.w).toBe(1900);
    expect(r.h).toBe(Math.round(1852 / (32 / 9)) + 36);
  });

  it('turns a portrait window landscape with about the same area after a quarter turn', () => {
    const before = { x: 200, y: 100, w: 464, h: 776 };
    const a = effectiveAspect({ width: 720, height: 1280 }, null, 90);
    const r = fitRect(before, work, a);
    expect(r.w).toBeGreaterThan(r.h);
    const area = (r.w - 48) * (r.h - 36);
    expect(Math.abs(area - 416 * 740) / (416 * 740)).toBeLessThan(0.01);
  });

  it('keeps the window on the work area and at least 408x396', () => {
    expect(fitRect({ x: -50, y: -50, w: 300, h: 300 }, work, 1)).toMatchObject({ x: 0, y: 0, w: 408, h: 396 });
    const r = fitRect({ x: 1800, y: 900, w: 450, h: 800 }, work, 0.5625);
    expect(r.x + r.w).toBeLessThanOrEqual(1920);
    expect(r.y + r.h).toBeLessThanOrEqual(1040);
  });

  it('uses the device size first, else the video size, inverted at 90 and 270', () => {
    expect(effectiveAspect({ width: 1080, height: 1920 }, { width: 720, height: 1000 }, 0)).toBeCloseTo(0.5625);
    expect(effectiveAspect(null, { width: 720, height: 1000 }, 0)).toBeCloseTo(0.72);
    expect(effectiveAspect(null, { width: 720, height: 1000 }, 270)).toBeCloseTo(1000 / 720);
    expect(effectiveAspect(null, null, 0)).toBeNull();
  });
});

describe('border drags keep the aspect', () => {
  const start = { x: 100, y: 100, w: 464, h: 776 };
  const a = 0.5625;
  it.each([
    ['e', 100, 0, { x: 100, y: 100, w: 564, h: Math.round(516 / a) + 36 }],
    ['e', -1000, 0, { x: 100, y: 100, w: 408, h: Math.round(360 / a) + 36 }],
    ['w', -100, 0, { x: 0, y: 100, w: 564, h: Math.round(516 / a) + 36 }],
    ['s', 0, 100, { x: 100, y: 100, w: Math.round(840 * a) + 48, h: 876 }],
    ['n', 0, 100, { x: 100, y: 200, w: Math.round(640 * a) + 48, h: 676 }],
    ['se', 50, 500, { x: 100, y: 100, w: 514, h: Math.round(466 / a) + 36 }],
    ['nw', 10, 10, { x: 110, y: 110, w: 454, h: Math.round(406 / a) + 36 }],
  ])('%s by (%i, %i)', (edge, dx, dy, expected) => {
    const r = resizeRect(edge, start, dx, dy, a);
    expect(r).toEqual(expected);
    expect(Math.abs((r.w - 48) / (r.h - 36) - a)).toBeLessThan(0.01);
  });
});

describe('sidebar overflow', () => {
  it.each([
    [0, 20, false],
    [600, 5, false],
    [400, 5, true],
    [395, 4, false],
    [394, 5, true],
  ])('area %i with %i buttons -> %s', (h, n, expected) => {
    expect(sidebarOverflows(h, n)).toBe(expected);
  });
});
