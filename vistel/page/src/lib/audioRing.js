// The worklet's two-channel ring buffer. Kept free of outside names: its source text is also
// what the audio worklet runs (see AudioPlayer.js).

export class AudioRing {
  constructor(capacity = 16384, limit = 9600, keep = 4800) {
    this.capacity = capacity;
    this.limit = limit;
    this.keep = keep;
    this.left = new Float32Array(capacity);
    this.right = new Float32Array(capacity);
    this.read = 0;
    this.write = 0;
    this.available = 0;
  }

  clear() {
    this.read = this.write;
    this.available = 0;
  }

  /** Appends channel arrays; beyond the limit only the newest `keep` frames stay. */
  push(channels) {
    if (!channels || channels.length === 0 || !channels[0]) return;
    const a = channels[0];
    const b = channels[1];
    const total = a.length;
    const from = total > this.capacity ? total - this.capacity : 0;
    for (let i = from; i < total; i++) {
      this.left[this.write] = a[i];
      this.right[this.write] = b ? b[i] : 0;
      this.write = (this.write + 1) % this.capacity;
    }
    this.available += total - from;
    if (this.available > this.limit) {
      this.read = (this.write - this.keep + this.capacity) % this.capacity;
      this.available = this.keep;
    }
  }

  /** Fills the output arrays, silence where nothing is buffered. */
  pull(outLeft, outRight) {
    for (let i = 0; i < outLeft.length; i++) {
      if (this.available > 0) {
        outLeft[i] = this.left[this.read];
        if (outRight) outRight[i] = this.right[this.read];
        this.read = (this.read + 1) % this.capacity;
        this.available--;
      } else {
        outLeft[i] = 0;
        if (outRight) outRight[i] = 0;
      }
    }
  }
}
