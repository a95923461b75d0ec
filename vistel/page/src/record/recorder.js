// A recording of the stream as it arrives: every access unit the relay sends becomes one MP4
// sample, unchanged, timed by its arrival. The recording starts at a key frame, begins a new file
// at a key frame whose parameter sets differ from the file's (a rotation or another preset), and
// after a gap (a reconnect) waits for the next key frame. Nothing here runs on the caller's time:
// the caller hands over units and returns; the muxing and writing follow in order behind it.
import { parseSpsSize } from '../lib/h264.js';
import { avcCodecString, avcDecoderConfig, describeUnit, lengthPrefixed, sameBytes } from './avc.js';
import { createFrameClock } from './frameClock.js';
import { createMp4File } from './mp4File.js';
import { createSoundTrack } from './sound.js';

// Units waiting to be muxed beyond this mean the writing cannot keep up: the recording ends
// rather than fill the memory.
const MAX_BACKLOG = 1200;
// A file without a new sound packet for this long stops waiting for sound.
const SOUND_IDLE_MS = 1000;
// Sound heard this recently when a file starts gets a track in it.
const SOUND_RECENT_MS = 1000;
// While recording, a key frame at least this often: fragments start at key frames, so this bounds
// what a crash can lose and what the muxer holds.
const KEY_FRAME_EVERY_MS = 2000;

const annexB = (nal) => {
  const out = new Uint8Array(4 + nal.length);
  out.set([0, 0, 0, 1]);
  out.set(nal, 4);
  return out;
};

/**
 * store: {start(): Promise<name>, write(bytes): Promise, stop(): Promise} — one call of start and
 * stop per file. onEnd(reason): the recording ended by itself ('truncatedUnit', 'badSps',
 * 'failed', 'behind'). onNoSound(): the device's sound cannot go into the file.
 * requestKeyFrame(): asks the relay for a key frame. now(): milliseconds. encoderScope: where
 * AudioEncoder comes from (tests).
 */
export function createRecorder({ store, onEnd = () => {}, onNoSound = () => {}, requestKeyFrame = () => {}, now = () => performance.now(), encoderScope = globalThis }) {
  let chain = Promise.resolve();
  let backlog = 0;
  let ended = false;
  let sps = null;
  let pps = null;
  let waitingForKey = true;
  let lastKeyAt = 0;
  let soundKind = null;
  let soundAt = -Infinity;
  let noSoundSaid = false;
  let file = null; // {mp4, t0, clock, held, sps, pps, sound}
  const stats = { files: 0, units: 0 };

  function later(work) {
    backlog++;
    chain = chain.then(async () => {
      backlog--;
      if (!ended) await work();
    });
    chain = chain.catch((e) => end('failed', e));
    if (backlog > MAX_BACKLOG) end('behind');
  }

  function end(reason, error) {
    if (ended) return;
    ended = true;
    if (error) console.warn('[Vistel] 录屏结束:', reason, error?.message ?? error);
    // Work still queued is skipped; the file ends on what the muxer has, unless writing failed.
    chain = chain.then(() => closeFile(reason !== 'failed')).catch(() => {});
    onEnd(reason);
  }

  /** Ends the current file: the held sample, the muxer's last fragment, the store's file. */
  async function closeFile(finish = true) {
    const f = file;
    file = null;
    if (!f) return;
    try {
      if (finish) {
        for (const [sample, ts] of f.clock.drain()) await addTimed(f, sample, ts);
        await flushHeld(f, null);
        await f.sound?.flush();
        await f.mp4.finish();
      } else {
        await f.mp4.cancel();
      }
    } catch (e) {
      console.warn('[Vistel] 录屏文件结束失败:', e?.message ?? e);
      await f.mp4.cancel().catch(() => {});
    } finally {
      f.sound?.close();
      await store.stop();
    }
  }

  async function openFile(u, at) {
    const { sps, pps } = u;
    const size = parseSpsSize(annexB(sps));
    const sound = soundKind && at - soundAt < SOUND_RECENT_MS ? await createSoundTrack(soundKind, encoderScope) : null;
    if (soundKind && at - soundAt < SOUND_RECENT_MS && !sound && !noSoundSaid) {
      noSoundSaid = true;
      onNoSound();
    }
    await store.start();
    const mp4 = await createMp4File({
      video: { codec: avcCodecString(sps), codedWidth: size.width, codedHeight: size.height, description: avcDecoderConfig(sps, pps) },
      audio: Boolean(sound),
      // The muxer only reports a failed write when it finishes: the recording ends at once.
      write: (bytes) =>
        Promise.resolve(store.write(bytes)).catch((e) => {
          end('failed', e);
          throw e;
        }),
    });
    file = { mp4, t0: at, clock: createFrameClock(), held: null, sps, pps, sound };
    sound?.attach((data, ts, duration, config) => (file?.sound === sound ? mp4.addAudio(data, ts, duration, config) : null));
    stats.files++;
  }

  /** Adds the sample held back, lasting until next (the following sample's time), or one frame
   * interval when next is null (the end). */
  async function flushHeld(f, next) {
    const h = f.held;
    if (!h) return;
    f.held = null;
    const duration = next === null ? f.clock.interval : next - h.ts;
    await f.mp4.addVideo(h.data, h.key, h.ts, duration);
  }

  async function addTimed(f, sample, ts) {
    await flushHeld(f, ts);
    f.held = { ...sample, ts };
  }

  /** u: {data, key, sps, pps}, the sample and the parameter sets in force when it came. */
  async function addUnit(u, at) {
    const startsNewFile = u.key && file && (!sameBytes(file.sps, u.sps) || !sameBytes(file.pps, u.pps));
    if (startsNewFile) await closeFile();
    if (!file) {
      if (!u.key || !u.sps || !u.pps) return;
      await openFile(u, at);
    }
    const f = file;
    stats.units++;
    for (const [sample, ts] of f.clock.push(at, { data: u.data, key: u.key })) await addTimed(f, sample, ts);
    if (f.sound && f.sound.open && at - soundAt > SOUND_IDLE_MS) {
      f.sound.close();
      f.mp4.endAudio();
    }
  }

  const recorder = {
    stats,
    get active() {
      return !ended;
    },
    /** bytes: one access unit as the relay sent it; read before this returns, never kept. */
    addVideo(bytes) {
      if (ended) return;
      const at = now();
      const d = describeUnit(bytes);
      if (!d) return end('truncatedUnit');
      if (d.sps) {
        if (!parseSpsSize(annexB(d.sps))) return end('badSps');
        sps = d.sps.slice();
      }
      if (d.pps) pps = d.pps.slice();
      if (!d.picture) return;
      if (d.key) lastKeyAt = at;
      if (waitingForKey && !d.key) {
        if (at - lastKeyAt > KEY_FRAME_EVERY_MS / 4) requestKeyFrame();
        return;
      }
      waitingForKey = false;
      if (at - lastKeyAt > KEY_FRAME_EVERY_MS) requestKeyFrame();
      // The sample is the one copy of the unit the recording makes.
      const unit = { data: lengthPrefixed(d.nals), key: d.key, sps, pps };
      later(() => addUnit(unit, at));
    },
    /** kind: 'opus', 'pcm' or 'adpcm'; bytes: the packet after its tag, a copy. */
    addAudio(kind, bytes) {
      if (ended) return;
      const at = now();
      soundKind = kind;
      soundAt = at;
      later(async () => {
        const f = file;
        if (!f?.sound?.open || f.sound.kind !== kind) return;
        await f.sound.add(bytes, (at - f.t0) / 1000);
      });
    },
    /** The stream broke off (a reconnect, a new stream): the file goes on from the next key frame. */
    gap() {
      if (ended) return;
      // The last sample before the gap lasts until the first after it: the picture holds still.
      waitingForKey = true;
    },
    /** Ends the recording; resolves once the last file is complete. */
    stop() {
      if (!ended) {
        ended = true;
        const closing = chain.then(() => closeFile());
        chain = closing.catch((e) => console.warn('[Vistel] 录屏结束失败:', e?.message ?? e));
      }
      return chain;
    },
  };
  requestKeyFrame();
  return recorder;
}
