// The recorder on the fixture clips, its files read back by ffprobe and decoded by ffmpeg: every
// access unit one sample with the unit's own bytes, new files at a change of size, gaps, sound,
// and hostile input that ends the recording with a file that still plays.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ALL_FORMATS, BufferSource, EncodedPacketSink, Input } from 'mediabunny';
import { accessUnits } from '../../../../tools/relay-sim/src/annexb.js';
import { createRecorder } from '../../src/record/recorder.js';
import { describeUnit, splitAnnexB } from '../../src/record/avc.js';
import { opusPacketSeconds } from '../../src/record/sound.js';
import { decodeErrors, probe, sampleOf, sha256 } from './support/mp4Probe.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
let clipDir;
let tmp;
const clip = (name) => accessUnits(readFileSync(path.join(clipDir, `${name}.h264`))).map((u) => new Uint8Array(u.data));

beforeAll(() => {
  clipDir = execFileSync(path.join(repo, 'tools/clips/make-clips.sh'), { encoding: 'utf8' }).trim();
  tmp = mkdtempSync(path.join(os.tmpdir(), 'vistel-rec-'));
}, 120000);
afterAll(() => rmSync(tmp, { recursive: true, force: true }));

/** A recorder on a fake clock whose store keeps each file in memory; files(): their paths. */
function recording({ failAfterWrites = Infinity, scope = {} } = {}) {
  const clock = { t: 1000 };
  const files = [];
  let current = null;
  let writes = 0;
  const ends = [];
  let noSound = 0;
  const store = {
    start: async () => {
      current = path.join(tmp, `f${Math.random().toString(36).slice(2)}.mp4`);
      files.push(current);
      writeFileSync(current, '');
      return current;
    },
    write: async (bytes) => {
      if (++writes > failAfterWrites) throw new Error('disk full');
      writeFileSync(current, bytes, { flag: 'a' });
    },
    stop: async () => {
      current = null;
    },
  };
  const rec = createRecorder({ store, now: () => clock.t, onEnd: (r) => ends.push(r), onNoSound: () => noSound++, encoderScope: scope });
  return { rec, clock, files, ends, noSound: () => noSound };
}

/** Feeds units at fps from the fake clock; resolves after each has been handed over. */
async function feed(r, units, fps) {
  for (const u of units) {
    r.rec.addVideo(u.slice());
    r.clock.t += 1000 / fps;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

function expectPlayable(file) {
  const p = probe(file);
  expect(decodeErrors(file), file).toBe('');
  return p;
}

function expectSamples(p, units) {
  const video = p.packets.filter((k) => k.stream === 'video');
  expect(video.length).toBe(units.length);
  expect(video.map((k) => k.hash)).toEqual(units.map((u) => sha256(sampleOf(u))));
  expect(video.map((k) => k.key)).toEqual(units.map((u) => describeUnit(u).key));
}

describe('recorder', () => {
  it('keeps every unit from the first key frame as one sample with its bytes and arrival time', async () => {
    const units = clip('baseline_720x1280_30');
    const r = recording();
    await feed(r, units.slice(5), 30);
    await r.rec.stop();
    expect(r.files).toHaveLength(1);
    const p = expectPlayable(r.files[0]);
    const recorded = units.slice(30);
    expectSamples(p, recorded);
    expect(p.streams.map((s) => [s.codec_name, s.width, s.height])).toEqual([['h264', 720, 1280]]);
    expect(Math.abs(Number(p.format.duration) - recorded.length / 30)).toBeLessThan((0.02 * recorded.length) / 30);
  }, 60000);

  it('times pictures that arrive in bursts or late on the stream’s frame grid', async () => {
    const units = clip('high_1080x1920_60');
    // Each case: the arrival offset (ms) of unit i from its place at 60 fps.
    const cases = [
      { name: 'pairs', offset: (i) => (i % 2 ? -14 : 0) },
      // Units 10 to 14 of every 30 held up until unit 15 arrives.
      { name: 'a stall, then a burst', offset: (i) => (i % 30 >= 10 && i % 30 < 15 ? ((15 - (i % 30)) * 1000) / 60 : 0) },
      { name: 'jitter', offset: (i) => ((i * 7919) % 23) - 11 },
    ];
    for (const c of cases) {
      const r = recording();
      const start = r.clock.t;
      for (let i = 0; i < units.length; i++) {
        r.clock.t = start + (i * 1000) / 60 + c.offset(i);
        r.rec.addVideo(units[i].slice());
        await new Promise((resolve) => setImmediate(resolve));
      }
      await r.rec.stop();
      const p = expectPlayable(r.files[0]);
      expectSamples(p, units);
      expect(p.streams[0].r_frame_rate, c.name).toBe('60/1');
      expect(Math.abs(Number(p.format.duration) - units.length / 60), c.name).toBeLessThan((0.02 * units.length) / 60);
    }
  }, 60000);

  it('starts a new file at a key frame with another size, and skips to a key frame after a gap', async () => {
    const portrait = clip('baseline_720x1280_30');
    const landscape = clip('baseline_1280x720_30');
    const r = recording();
    await feed(r, portrait.slice(0, 45), 30);
    r.rec.gap();
    r.clock.t += 700; // the reconnect
    await feed(r, portrait.slice(45), 30);
    await feed(r, landscape, 30);
    await r.rec.stop();
    expect(r.files).toHaveLength(2);
    const [a, b] = r.files.map(expectPlayable);
    expectSamples(a, [...portrait.slice(0, 45), ...portrait.slice(60)]);
    expectSamples(b, landscape);
    expect([a, b].map((p) => [p.streams[0].width, p.streams[0].height])).toEqual([
      [720, 1280],
      [1280, 720],
    ]);
    // The gap stays in the timeline: the unit after it comes 700 ms plus the skipped units later.
    const pts = a.packets.map((k) => k.pts);
    expect(pts[45] - pts[44]).toBeCloseTo(16 / 30 + 0.7, 2);
  }, 60000);

  it('ends on hostile input or a failed write with a toast reason and a file that still plays', async () => {
    // Seven seconds: the muxer writes a fragment (two seconds) once the next one begins, so a
    // write fails while the stream still runs.
    const once = clip('baseline_720x1280_30');
    const units = [...once, ...once, ...once.slice(0, 30)];
    const truncated = new Uint8Array([0, 0, 0, 1, 0x41, 0x9a, 0, 0, 1]);
    const badSps = new Uint8Array([0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88]);
    const cases = [
      { name: 'truncated unit', bad: truncated, reason: 'truncatedUnit', kept: 75 },
      { name: 'unreadable SPS', bad: badSps, reason: 'badSps', kept: 75 },
      { name: 'disk full', failAfterWrites: 2, reason: 'failed' },
    ];
    for (const c of cases) {
      const r = recording({ failAfterWrites: c.failAfterWrites });
      await feed(r, units.slice(0, 75), 30);
      if (c.bad) r.rec.addVideo(c.bad);
      await feed(r, units.slice(75), 30);
      await r.rec.stop();
      expect(r.ends, c.name).toEqual([c.reason]);
      expect(r.rec.active).toBe(false);
      const p = expectPlayable(r.files[0]);
      const video = p.packets.filter((k) => k.stream === 'video');
      if (c.kept) expectSamples(p, units.slice(0, c.kept));
      // Whatever reached the disk is whole fragments of the units in order.
      else expect(video.map((k) => k.hash)).toEqual(units.slice(0, video.length).map((u) => sha256(sampleOf(u))));
      expect(video.length, c.name).toBeGreaterThan(0);
    }
  }, 90000);

  it('passes Opus sound through beside the picture, packet for packet', async () => {
    const ogg = path.join(tmp, 'tone.ogg');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=3', '-ac', '2', '-ar', '48000', '-c:a', 'libopus', '-frame_duration', '20', ogg]);
    const input = new Input({ source: new BufferSource(readFileSync(ogg)), formats: ALL_FORMATS });
    const sink = new EncodedPacketSink(await input.getPrimaryAudioTrack());
    const packets = [];
    for await (const p of sink.packets()) packets.push(p.data.slice());
    expect(opusPacketSeconds(packets[0])).toBeCloseTo(0.02, 5);
    const units = clip('baseline_720x1280_30');
    const r = recording();
    r.rec.addAudio('opus', packets[0]);
    let next = 1;
    for (const u of units) {
      r.rec.addVideo(u.slice());
      // Sound at its own pace: 20 ms packets against 33 ms frames.
      const until = r.clock.t + 1000 / 30;
      for (; r.clock.t < until && next < packets.length; r.clock.t += 20) r.rec.addAudio('opus', packets[next++]);
      r.clock.t = until;
      await new Promise((resolve) => setImmediate(resolve));
    }
    await r.rec.stop();
    const p = expectPlayable(r.files[0]);
    expect(p.streams.map((s) => s.codec_name)).toEqual(['h264', 'opus']);
    const sound = p.packets.filter((k) => k.stream === 'audio').map((k) => k.hash);
    expect(sound.length).toBeGreaterThan(100);
    const sent = packets.map((d) => sha256(d));
    const first = sent.indexOf(sound[0]);
    expect(first).toBeGreaterThan(0);
    expect(sound).toEqual(sent.slice(first, first + sound.length));
    expectSamples(p, units);
  }, 60000);

  it('records without a sound track, and says so, when PCM cannot be encoded here', async () => {
    const r = recording({ scope: {} });
    const pcm = new Uint8Array(3840);
    r.rec.addAudio('pcm', pcm);
    const units = clip('baseline_720x1280_30').slice(0, 40);
    await feed(r, units, 30);
    await r.rec.stop();
    expect(r.noSound()).toBe(1);
    const p = expectPlayable(r.files[0]);
    expect(p.streams.map((s) => s.codec_type)).toEqual(['video']);
  }, 60000);
});

describe('Annex-B units', () => {
  it('split into NAL units, and refuse what is not Annex-B', () => {
    const cases = [
      { bytes: [0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2], nals: [[0x67, 1], [0x68, 2]] },
      { bytes: [0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41], nals: [[0x65], [0x41]] },
      { bytes: [0x65, 0, 0, 1, 0x41], nals: null },
      { bytes: [0, 0, 1], nals: null },
      { bytes: [0, 0, 1, 0x41, 0, 0, 1], nals: null },
      { bytes: [], nals: null },
    ];
    for (const c of cases) {
      const got = splitAnnexB(new Uint8Array(c.bytes));
      expect(got && got.map((n) => [...n]), JSON.stringify(c.bytes)).toEqual(c.nals);
    }
  });
});
