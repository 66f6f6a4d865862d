// The fountain's like particles composed in one pixel buffer and put on the
// canvas at once: a frame of thousands of small sprites costs one canvas call
// instead of one transformed, blended draw each. Each sprite is rasterised
// once per turn step and pixel size into premultiplied pixels with the span
// of every row that has any ink; the blend skips everything else.

/// A sprite rasterised at one angle and size: premultiplied RGBA words and,
/// per row, the first and one-past-last column with ink.
export interface Raster {
  w: number;
  h: number;
  px: Uint32Array;
  spans: Int16Array;
}

export const TURN_STEPS = 16;
export const SIZE_SLOTS = 160;
const SIZE_STEP = 2;

/// Straight RGBA bytes (as canvas image data holds them) to a raster.
export function rasterOf(rgba: Uint8ClampedArray, w: number, h: number): Raster {
  const px = new Uint32Array(w * h);
  const spans = new Int16Array(h * 2);
  for (let y = 0; y < h; ++y) {
    let first = -1;
    let last = -1;
    for (let x = 0; x < w; ++x) {
      const i = (y * w + x) * 4;
      const a = rgba[i + 3];
      if (a === 0) continue;
      if (first < 0) first = x;
      last = x;
      const r = (rgba[i] * a + 127) / 255;
      const g = (rgba[i + 1] * a + 127) / 255;
      const b = (rgba[i + 2] * a + 127) / 255;
      px[y * w + x] = ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }
    spans[y * 2] = first < 0 ? 0 : first;
    spans[y * 2 + 1] = first < 0 ? 0 : last + 1;
  }
  return { w, h, px, spans };
}

/// The slot of a raster for a turn (radians) and a size in pixels.
export function rasterSlot(angle: number, size: number): number {
  const turn = angle / (Math.PI * 2);
  const step = Math.round((turn - Math.floor(turn)) * TURN_STEPS) % TURN_STEPS;
  const sizeIndex = Math.min(SIZE_SLOTS - 1, Math.max(1, Math.round(size / SIZE_STEP)));
  return step * SIZE_SLOTS + sizeIndex;
}
export const slotAngle = (slot: number) => (Math.floor(slot / SIZE_SLOTS) / TURN_STEPS) * Math.PI * 2;
export const slotSize = (slot: number) => (slot % SIZE_SLOTS) * SIZE_STEP;

/// A premultiplied frame buffer the size of the canvas.
export class PixelLayer {
  width = 0;
  height = 0;
  image: ImageData | null = null;
  private words = new Uint32Array(0);
  private readonly unpremultiply = new Uint32Array(256);

  constructor() {
    for (let a = 1; a < 256; ++a) this.unpremultiply[a] = Math.round((255 * 65536) / a);
  }

  /// Sizes the buffer and clears it; answers false when no image data can be made.
  begin(width: number, height: number, make: (w: number, h: number) => ImageData | null): boolean {
    if (width !== this.width || height !== this.height || !this.image) {
      this.image = make(width, height);
      if (!this.image) return false;
      this.width = width;
      this.height = height;
      this.words = new Uint32Array(this.image.data.buffer);
    }
    this.words.fill(0);
    return true;
  }

  /// Blends `r` centred on (cx, cy) at opacity `alpha` (0..1), source over.
  blit(r: Raster, cx: number, cy: number, alpha: number): void {
    const a = Math.round(alpha * 256);
    if (a <= 0) return;
    const x0 = Math.round(cx - r.w / 2);
    const y0 = Math.round(cy - r.h / 2);
    const W = this.width;
    const ys = Math.max(0, -y0);
    const ye = Math.min(r.h, this.height - y0);
    const dst = this.words;
    const src = r.px;
    const spans = r.spans;
    for (let y = ys; y < ye; ++y) {
      const xs = Math.max(spans[y * 2], -x0);
      const xe = Math.min(spans[y * 2 + 1], W - x0);
      let d = (y0 + y) * W + x0 + xs;
      let s = y * r.w + xs;
      for (let x = xs; x < xe; ++x, ++d, ++s) {
        const sv = src[s];
        if (sv === 0) continue;
        // The source scaled by the opacity, then over what is there.
        const sa = ((sv >>> 24) * a) >> 8;
        if (sa === 0) continue;
        const sr = ((sv & 255) * a) >> 8;
        const sg = (((sv >>> 8) & 255) * a) >> 8;
        const sb = (((sv >>> 16) & 255) * a) >> 8;
        const dv = dst[d];
        const keep = 255 - sa;
        const or = sr + (((dv & 255) * keep + 127) / 255) | 0;
        const og = sg + ((((dv >>> 8) & 255) * keep + 127) / 255) | 0;
        const ob = sb + ((((dv >>> 16) & 255) * keep + 127) / 255) | 0;
        const oa = sa + ((((dv >>> 24) & 255) * keep + 127) / 255) | 0;
        dst[d] = ((oa << 24) | (ob << 16) | (og << 8) | or) >>> 0;
      }
    }
  }

  /// Turns the premultiplied buffer into the straight bytes image data holds.
  finish(): ImageData | null {
    const dst = this.words;
    const inv = this.unpremultiply;
    for (let i = 0; i < dst.length; ++i) {
      const v = dst[i];
      if (v === 0) continue;
      const a = v >>> 24;
      if (a === 255) continue;
      const k = inv[a];
      const r = Math.min(255, ((v & 255) * k) >>> 16);
      const g = Math.min(255, (((v >>> 8) & 255) * k) >>> 16);
      const b = Math.min(255, (((v >>> 16) & 255) * k) >>> 16);
      dst[i] = ((a << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }
    return this.image;
  }
}
