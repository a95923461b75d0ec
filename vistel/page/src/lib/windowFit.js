// Window sizes that keep the picture's aspect: fitting to a new picture, border drags, and the
// sidebar's overflow check. Chrome is the sidebar's width and the title bar's height.

export const CHROME_W = 48;
export const CHROME_H = 36;
export const MIN_PICTURE = 360;
export const WORK_MARGIN = 20;

/** width / height of the picture as shown, or null without a size. */
export function effectiveAspect(deviceScreenSize, videoSize, rotation) {
  const size = deviceScreenSize?.width && deviceScreenSize?.height ? deviceScreenSize : videoSize;
  if (!size?.width || !size?.height) return null;
  const a = size.width / size.height;
  return rotation === 90 || rotation === 270 ? 1 / a : a;
}

/**
 * The window rectangle that shows a picture of aspect a with the current picture area, inside the
 * work area (which begins at 0, 0), keeping the window's centre.
 */
export function fitRect(win, work, a) {
  const pw0 = win.w - CHROME_W;
  const ph0 = win.h - CHROME_H;
  let pw = Math.round(Math.sqrt(Math.max(0, pw0 * ph0 * a)));
  let ph = Math.round(pw / a);
  let w = pw + CHROME_W;
  let h = ph + CHROME_H;
  if (h > work.h - WORK_MARGIN) {
    ph = work.h - WORK_MARGIN - CHROME_H;
    pw = Math.round(ph * a);
    w = pw + CHROME_W;
    h = ph + CHROME_H;
  }
  if (w > work.w - WORK_MARGIN) {
    pw = work.w - WORK_MARGIN - CHROME_W;
    ph = Math.round(pw / a);
    w = pw + CHROME_W;
    h = ph + CHROME_H;
  }
  w = Math.max(w, MIN_PICTURE + CHROME_W);
  h = Math.max(h, MIN_PICTURE + CHROME_H);
  let x = Math.max(0, Math.round(win.x + (win.w - w) / 2));
  let y = Math.max(0, Math.round(win.y + (win.h - h) / 2));
  if (x + w > work.w) x = Math.max(0, work.w - w);
  if (y + h > work.h) y = Math.max(0, work.h - h);
  return { x, y, w, h };
}

/** The rectangle while dragging `edge` (n, s, e, w, ne, nw, se, sw) by dx, dy from `start`. */
export function resizeRect(edge, start, dx, dy, a) {
  let W = start.w;
  let H = start.h;
  let X = start.x;
  let Y = start.y;
  if (edge.includes('e')) W = start.w + dx;
  if (edge.includes('w')) {
    W = start.w - dx;
    X = start.x + dx;
  }
  if (edge.includes('s')) H = start.h + dy;
  if (edge.includes('n')) {
    H = start.h - dy;
    Y = start.y + dy;
  }
  if (a > 0) {
    if (edge === 'n' || edge === 's') {
      const ph = Math.max(MIN_PICTURE, H - CHROME_H);
      W = Math.max(MIN_PICTURE, Math.round(ph * a)) + CHROME_W;
      H = ph + CHROME_H;
    } else {
      const pw = Math.max(MIN_PICTURE, W - CHROME_W);
      const ph = Math.max(MIN_PICTURE, Math.round(pw / a));
      W = pw + CHROME_W;
      H = ph + CHROME_H;
    }
  }
  return { x: Math.round(X), y: Math.round(Y), w: Math.round(W), h: Math.round(H) };
}

const BUTTON = 44;
const GAP = 4;

/** Whether n configurable buttons overflow a canvas area Hc pixels high. */
export function sidebarOverflows(areaHeight, n) {
  const space = areaHeight - (3 * BUTTON + 2 * GAP) - 9 - 16;
  const need = n * BUTTON + Math.max(0, n - 1) * GAP;
  return areaHeight > 0 && need > space;
}
