// One recording file: a fragmented MP4 made by mediabunny from samples as they come, its bytes
// handed to the store as the muxer writes them (the header with the first fragment, then one
// fragment about every two seconds). A file cut off anywhere plays up to its last whole fragment.
import { AppendOnlyStreamTarget, EncodedAudioPacketSource, EncodedPacket, EncodedVideoPacketSource, Mp4OutputFormat, Output } from 'mediabunny';

// Each fragment costs the page and the host a fixed price (its boxes, one upload, one flush to
// disk) on top of its bytes, so fragments are not cut finer than a crash needs. A fragment
// starts at the first key frame past this: key frames come every two seconds while recording
// (or every second), which makes fragments of two seconds.
const FRAGMENT_SECONDS = 1.5;

/**
 * video: {codec, codedWidth, codedHeight, description} of the file's one video track; audio:
 * true for an Opus track beside it. write(bytes): a promise, resolved once the bytes are stored;
 * a rejection fails the file (its error comes out of the next add or finish).
 */
export async function createMp4File({ video, audio, write }) {
  const output = new Output({
    format: new Mp4OutputFormat({ fastStart: 'fragmented', minimumFragmentDuration: FRAGMENT_SECONDS }),
    target: new AppendOnlyStreamTarget(new WritableStream({ write: (chunk) => write(chunk) })),
  });
  const videoSource = new EncodedVideoPacketSource('avc');
  output.addVideoTrack(videoSource);
  const audioSource = audio ? new EncodedAudioPacketSource('opus') : null;
  if (audioSource) output.addAudioTrack(audioSource);
  await output.start();

  let videoMeta = { decoderConfig: video };
  let audioMeta = null;
  let audioOpen = Boolean(audioSource);

  return {
    /** data: the length-prefixed sample; times in seconds from the file's start. */
    addVideo(data, key, timestamp, duration) {
      const meta = videoMeta;
      videoMeta = undefined;
      return videoSource.add(new EncodedPacket(data, key ? 'key' : 'delta', timestamp, duration), meta);
    },
    /** decoderConfig: the Opus configuration, given with the first packet. */
    addAudio(data, timestamp, duration, decoderConfig) {
      if (!audioOpen) return Promise.resolve();
      const meta = audioMeta ? undefined : { decoderConfig };
      audioMeta = true;
      return audioSource.add(new EncodedPacket(data, 'key', timestamp, duration), meta);
    },
    get hasAudio() {
      return audioOpen;
    },
    /** No more sound in this file: the muxer stops waiting for it before cutting fragments. */
    endAudio() {
      if (!audioOpen) return;
      audioOpen = false;
      audioSource.close();
    },
    finish: () => output.finalize(),
    cancel: () => output.cancel(),
  };
}
