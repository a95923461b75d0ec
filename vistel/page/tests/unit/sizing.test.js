import { describe, expect, it } from 'vitest';
import { canvasLayout, sizeUpdate } from '../../src/lib/sizing.js';

describe('sizeUpdate', () => {
  it.each([
    ['no known size: fit, adopt the frame', null, [720, 1280], true, { width: 720, height: 1280 }],
    ['same size: nothing to do', { width: 720, height: 1280 }, [720, 1280], false, { width: 720, height: 1280 }],
    ['scaled-down stream of the same device', { width: 1080, height: 2400 }, [576, 1280], false, { width: 1080, height: 2400 }],
    ['rotated to landscape: fit, known size turned', { width: 1080, height: 2400 }, [1280, 576], true, { width: 2400, height: 1080 }],
    ['other aspect: fit, adopt the frame', { width: 1080, height: 1920 }, [720, 1600], true, { width: 720, height: 1600 }],
    ['within 16 pixels after scaling agrees', { width: 1080, height: 1920 }, [720, 1290], false, { width: 1080, height: 1920 }],
    ['17 pixels off disagrees', { width: 720, height: 1280 }, [737, 1280], true, { width: 737, height: 1280 }],
  ])('%s', (_name, known, [w, h], fit, size) => {
    const r = sizeUpdate(known, w, h);
    expect(r.needsFit).toBe(fit);
    expect(r.deviceScreenSize).toEqual(size);
  });
});

describe('canvasLayout', () => {
  it.each([
    ['wide area: height bound', [800, 600], { width: 720, height: 1280 }, 0, { width: 338, height: 600, transform: 'translate(-50%, -50%)' }],
    ['tall area: width bound', [400, 1000], { width: 720, height: 1280 }, 0, { width: 400, height: 711, transform: 'translate(-50%, -50%)' }],
    ['quarter turn swaps the element size', [800, 600], { width: 720, height: 1280 }, 90, { width: 450, height: 800, transform: 'translate(-50%, -50%) rotate(90deg)' }],
    ['empty area', [0, 600], { width: 720, height: 1280 }, 0, null],
  ])('%s', (_name, [w, h], size, r, expected) => {
    expect(canvasLayout(w, h, size, r)).toEqual(expected);
  });
});
