// Drops calls that come within the interval after the last accepted one (never delays them).

export function createRateLimiter(intervalMs, now = () => Date.now()) {
  let last = -Infinity;
  return {
    tryAcquire() {
      const t = now();
      if (t - last < intervalMs) return false;
      last = t;
      return true;
    },
    reset() {
      last = -Infinity;
    },
  };
}
