// Follows devicePixelRatio: it changes without any resize when the window moves to a screen of
// another density or the page is zoomed, and the backing store must follow it.

/** Calls onChange(ratio) after every change of devicePixelRatio; returns the function that stops it. */
export function watchPixelRatio(onChange, scope = globalThis) {
  if (typeof scope.matchMedia !== 'function') return () => {};
  let query = null;
  const listen = () => {
    // A resolution query matches one ratio only, so it is renewed after each change.
    query = scope.matchMedia(`(resolution: ${scope.devicePixelRatio || 1}dppx)`);
    query.addEventListener?.('change', changed, { once: true });
  };
  function changed() {
    listen();
    onChange(scope.devicePixelRatio || 1);
  }
  listen();
  return () => query?.removeEventListener?.('change', changed);
}
