// Picture-size arithmetic: when a decoded frame calls for a window fit, and where the canvas goes.

const TOLERANCE = 16;

/**
 * Given the known device size (or null) and a decoded frame's size, says whether the window must be
 * fitted and what the device size becomes.
 */
export function sizeUpdate(known, w, h) {
  const flipped = Boolean(known) && w > h !== known.width > known.height;
  const [kw, kh] = !known ? [w, h] : flipped ? [known.height, known.width] : [known.width, known.height];
  const pictureScale = Math.min(1, Math.max(kw, kh) / Math.max(w, h));
  const knownScale = Math.min(1, Math.max(w, h) / Math.max(kw, kh));
  const disagree = Math.abs(w * pictureScale - kw * knownScale) > TOLERANCE || Math.abs(h * pictureScale - kh * knownScale) > TOLERANCE;
  const needsFit = !known || flipped || disagree;
  let deviceScreenSize = known;
  if (!known || disagree) deviceScreenSize = { width: w, height: h };
  else if (flipped) deviceScreenSize = { width: kw, height: kh };
  return { needsFit, deviceScreenSize };
}

/**
 * Element size and transform that fit a picture of the given aspect into a W x H area, centred,
 * rotated clockwise by r degrees. Null when the area has no size.
 */
export function canvasLayout(areaWidth, areaHeight, size, rotation) {
  if (!areaWidth || !areaHeight || !size?.width || !size?.height) return null;
  const quarter = rotation === 90 || rotation === 270;
  const aspect = quarter ? size.height / size.width : size.width / size.height;
  let width;
  let height;
  if (areaWidth / areaHeight > aspect) {
    height = areaHeight;
    width = Math.round(areaHeight * aspect);
  } else {
    width = areaWidth;
    height = Math.round(areaWidth / aspect);
  }
  if (quarter) [width, height] = [height, width];
  const transform = quarter || rotation === 180 ? `translate(-50%, -50%) rotate(${rotation}deg)` : 'translate(-50%, -50%)';
  return { width, height, transform };
}
