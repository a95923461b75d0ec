// Sample times for pictures timed by their arrival. Times sit on a grid of the stream's frame
// interval, learnt from the first arrivals: players step through a file at its frame rate (ffmpeg
// does), and two pictures must never land in one step. Each picture gets the latest step its own
// arrival allows that still leaves the pictures arriving right after it a step each before their
// arrival: a burst after a stall fills the steps of the stall instead of pushing the rest late.
const RATES = [24, 25, 30, 48, 50, 60, 72, 90, 100, 120];
// The rate is learnt over this long: a stall at its end biases it less than one frame step.
const LEARN_MS = 1000;
const LEARN_INTERVALS = 8;
// Pictures looked ahead at: a stall this many frames long still fills its steps.
const LOOK_AHEAD = 12;
const FALLBACK_RATE = 30;

/** The common frame rate nearest to the mean of the intervals (ms): bursts and stalls even out. */
export function gridRate(intervals) {
  if (!intervals.length) return FALLBACK_RATE;
  const mean = intervals.reduce((a, b) => a + b, 0) / intervals.length;
  if (!(mean > 0)) return RATES.at(-1);
  const measured = 1000 / mean;
  return RATES.reduce((best, r) => (Math.abs(Math.log(r / measured)) < Math.abs(Math.log(best / measured)) ? r : best));
}

export function createFrameClock() {
  const learning = [];
  const waiting = []; // {slot, item}: the arrival's step, not yet given its own
  let rate = 0;
  let t0 = 0;
  let step = -1;

  function next() {
    let latest = Infinity;
    for (let j = 0; j < waiting.length; j++) latest = Math.min(latest, waiting[j].slot - j);
    step = Math.max(step + 1, latest);
    return [waiting.shift().item, step / rate];
  }

  function arrive(at, item) {
    waiting.push({ slot: Math.round(((at - t0) * rate) / 1000), item });
    const out = [];
    while (waiting.length > LOOK_AHEAD) out.push(next());
    return out;
  }

  function settle() {
    const intervals = learning.slice(1).map((e, i) => e.at - learning[i].at);
    rate = gridRate(intervals);
    t0 = learning[0].at;
    return learning.splice(0).flatMap((e) => arrive(e.at, e.item));
  }

  return {
    /** The frame interval in seconds, once learnt (else the fallback's). */
    get interval() {
      return 1 / (rate || FALLBACK_RATE);
    },
    /** at: arrival in ms. Answers the items now timed, in order, as [item, seconds]. */
    push(at, item) {
      if (rate) return arrive(at, item);
      learning.push({ at, item });
      return learning.length > LEARN_INTERVALS && at - learning[0].at >= LEARN_MS ? settle() : [];
    },
    /** Everything still waiting, timed with what was learnt. */
    drain() {
      const out = !rate && learning.length ? settle() : [];
      while (waiting.length) out.push(next());
      return out;
    },
  };
}
