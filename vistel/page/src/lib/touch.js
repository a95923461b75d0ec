// Pointer positions as fractions of the picture, and the picture's rotation applied to them.

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);

/** The point inside the on-screen box, each side clamped to 0..1. */
export function normalisePoint(clientX, clientY, box) {
  const x = box.width > 0 ? (clientX - box.left) / box.width : 0;
  const y = box.height > 0 ? (clientY - box.top) / box.height : 0;
  return { x: clamp01(x), y: clamp01(y) };
}

/** Displayed point to device point for a picture rotated clockwise by r degrees. */
export function mapRotation({ x, y }, r) {
  switch (r) {
    case 90:
      return { x: y, y: 1 - x };
    case 180:
      return { x: 1 - x, y: 1 - y };
    case 270:
      return { x: 1 - y, y: x };
    default:
      return { x, y };
  }
}

/** One point, or with multi the point and its mirror through the centre. */
export function touchPoints(point, multi) {
  return multi ? [point, { x: 1 - point.x, y: 1 - point.y }] : [point];
}

/** Only the signs of a wheel turn travel; no motion counts as negative. */
export function wheelSigns(deltaX, deltaY) {
  return { h: deltaX > 0 ? 1 : -1, v: deltaY > 0 ? 1 : -1 };
}
