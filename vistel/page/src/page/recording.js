// The record button: records the device's picture and sound, as they arrive, into MP4 files that
// the host writes into "recordings" beside "screenshots". The stream hands units over with
// recordVideo and recordAudio and goes on at once; a device switch, a lost lease or the window's
// close ends the recording with whole files.
import { reactive, watch } from 'vue';
import { isPlaceholderSerial } from '../lib/displayName.js';
import { localText } from '../lib/i18n.js';
import { createRecorder } from '../record/recorder.js';
import { callBridge, hasBridge } from './bridge.js';
import { services } from './services.js';
import { state } from './state.js';
import { requestKeyFrame } from './stream.js';

const TICK_MS = 500;
const TOAST_MS = 3500;
const SOUND_KINDS = { 0xa1: 'opus', 0xa2: 'pcm', 0xa3: 'adpcm' };
const END_TEXT = { truncatedUnit: 'recordingBrokenStream', badSps: 'recordingBrokenStream', failed: 'recordingFailed', behind: 'recordingFailed' };

/** What the title bar shows: whether a recording runs and for how many seconds. */
export const recording = reactive({ active: false, seconds: 0, saving: false });

let recorder = null;
let startedAt = 0;
let timer = null;
let stopping = Promise.resolve();

/** "m:ss", or "h:mm:ss" past an hour. */
export function elapsedText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** The Base64 text of the bytes: the engine's own encoder where it has one, else FileReader's
 * (which sends the bytes through a Blob first). */
function base64Of(bytes) {
  if (typeof bytes.toBase64 === 'function') return Promise.resolve(bytes.toBase64());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(',') + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(new Blob([bytes]));
  });
}

/** Posts the bytes as they are to the page's own server, under the recording's secret path. */
async function upload(target, bytes) {
  const answer = await fetch(target, { method: 'POST', body: bytes, headers: { 'Content-Type': 'application/octet-stream' } });
  if (!answer.ok) throw new Error(`${answer.status} ${(await answer.text()).trim()}`);
}

/** Fragments go to the path the host answered the start with; a host answering only the file's
 * path takes them as Base64 text through __goAppendRecording. */
function hostStore(serial) {
  let target = null;
  return {
    start: async () => {
      const started = await callBridge('__goStartRecording', serial);
      target = typeof started?.upload === 'string' ? started.upload : null;
      return started?.path ?? started;
    },
    write: async (bytes) => (target ? upload(target, bytes) : callBridge('__goAppendRecording', await base64Of(bytes))),
    stop: () => callBridge('__goStopRecording')?.catch(() => {}),
  };
}

function showElapsed() {
  recording.seconds = (performance.now() - startedAt) / 1000;
}

function ended(reason) {
  finishUi();
  services.showToast(localText(END_TEXT[reason] ?? 'recordingFailed'), TOAST_MS);
}

function finishUi() {
  recorder = null;
  recording.active = false;
  clearInterval(timer);
  timer = null;
}

export function startRecording() {
  if (recorder || !hasBridge('__goStartRecording') || !state.serial || isPlaceholderSerial(state.serial)) return;
  const mine = createRecorder({
    store: hostStore(state.serial),
    onEnd: (reason) => recorder === mine && ended(reason),
    onNoSound: () => services.showToast(localText('recordingNoSound'), TOAST_MS),
    requestKeyFrame,
  });
  recorder = mine;
  startedAt = performance.now();
  recording.active = true;
  recording.seconds = 0;
  timer = setInterval(showElapsed, TICK_MS);
  services.showToast(localText('recordingStarted'));
}

/** Ends the recording; resolves once its files are complete (at most waitMs later). */
export function stopRecording(waitMs = Infinity) {
  if (!recorder) return waitFor(stopping, waitMs);
  const done = recorder.stop();
  recording.saving = true;
  done.finally(() => {
    if (stopping === done) recording.saving = false;
  });
  finishUi();
  services.showToast(localText('recordingSaved'));
  stopping = done;
  return waitFor(done, waitMs);
}

function waitFor(promise, ms) {
  if (ms === Infinity) return promise;
  return Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms))]);
}

export function toggleRecording() {
  if (recorder) stopRecording();
  else startRecording();
}

/** One access unit as it came, read before the stream moves its bytes on. */
export function recordVideo(bytes) {
  recorder?.addVideo(bytes);
}

export function recordAudio(tag, bytes) {
  const kind = SOUND_KINDS[tag];
  if (kind) recorder?.addAudio(kind, bytes.slice());
}

export function openRecordingDir() {
  callBridge('__goOpenRecordingDir', state.serial)?.catch(() => {});
}

// Another device or another lease, or the projection taken over elsewhere: what was recorded
// belongs to the old one.
watch(
  () => [state.serial, state.lease, state.takenOver],
  () => {
    if (recorder) stopRecording();
  },
);

// The stream started over (a reconnect, a reset): the recording goes on from the next key frame.
watch(
  () => state.streamEpoch,
  () => recorder?.gap(),
);

globalThis.addEventListener?.('pagehide', () => {
  if (recorder) stopRecording();
});
