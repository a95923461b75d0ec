import { describe, expect, it } from 'vitest';
import { FALLBACK_CODEC, getNaluTypes, parseCodecFromSps, parseSpsSize } from '../../src/lib/h264.js';

const bytes = (...parts) => new Uint8Array(parts.flat());
const quiet = () => {};

describe('getNaluTypes', () => {
  it.each([
    ['4-byte start codes', bytes([0, 0, 0, 1, 0x67, 1, 2], [0, 0, 0, 1, 0x68, 3, 4], [0, 0, 0, 1, 0x65, 9, 9, 9, 9, 9]), [7, 8, 5]],
    ['3-byte start codes', bytes([0, 0, 1, 0x41, 1, 2], [0, 0, 1, 0x41, 5, 6, 7, 8]), [1, 1]],
    ['mixed, with nal_ref_idc bits masked', bytes([0, 0, 0, 1, 0x27, 1, 2], [0, 0, 1, 0x25, 1, 2, 3, 4, 5]), [7, 5]],
    ['a start code within the last five bytes is not scanned', bytes([0, 0, 0, 1, 0x41, 1, 2, 3, 0, 0, 1, 0x65]), [1]],
    ['no start code', bytes([1, 2, 3, 4, 5, 6, 7, 8]), []],
    ['too short', bytes([0, 0, 1, 0x65]), []],
  ])('%s', (_name, data, expected) => {
    expect(getNaluTypes(data)).toEqual(expected);
  });
});

describe('parseCodecFromSps', () => {
  it.each([
    ['baseline SPS', bytes([0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f, 0xaa, 0xbb]), 'avc1.42c01f'],
    ['high SPS after an AUD', bytes([0, 0, 0, 1, 0x09, 0xf0], [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac, 0xd9]), 'avc1.640028'],
    ['no SPS gives the fallback', bytes([0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5]), FALLBACK_CODEC],
    ['an SPS cut short gives the fallback', bytes([0, 0, 0, 1, 0x41, 1, 2, 3, 0, 0, 1, 0x67, 0x42, 0xc0]), FALLBACK_CODEC],
  ])('%s', (_name, data, expected) => {
    expect(parseCodecFromSps(data, quiet)).toBe(expected);
  });
});

describe('parseSpsSize', () => {
  const unit = (hex) => bytes([0, 0, 0, 1, 0x09, 0xf0], [0, 0, 0, 1], [...Buffer.from(hex, 'hex')], [0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80]);
  // The SPS of the test clips (x264): baseline and high profile, with emulation-prevention bytes,
  // and a cropped 1088-line picture.
  it.each([
    ['baseline portrait', '6742c01fda02d0286c0440000003004000000f23c60ca8', { width: 720, height: 1280 }],
    ['baseline landscape', '6742c01fda014016ec0440000003004000000f23c60ca8', { width: 1280, height: 720 }],
    ['high portrait, 1080 wide', '6764002aacb402201e3cbe0220000003002000000f11e30654', { width: 1080, height: 1920 }],
    ['high landscape, cropped to 1080 lines', '67640028acb403c0113f2e0220000003002000000791e30654', { width: 1920, height: 1080 }],
    ['an SPS cut short', '6764002aacb4', null],
  ])('%s', (_name, hex, expected) => {
    expect(parseSpsSize(unit(hex))).toEqual(expected);
  });

  it('is null without an SPS', () => {
    expect(parseSpsSize(bytes([0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5]))).toBeNull();
  });
});
