// The fountain's like particles composed in one pixel buffer and put on the
// canvas at once: a frame of thousands of small sprites costs one canvas call
// instead of one transformed, blended draw each. Each sprite is rasterised
// once per pixel size into premultiplied pixels (with the span of every row
// that has any ink); the blend turns it while it samples.

/// A sprite rasterised at one angle and size: premultiplied RGBA words and,
/// per row, the first and one-past-last column with ink.
export interface Raster {
  w: number;
  h: number;
  px: Uint32Array;
  spans: Int16Array;
}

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

/// The slot of a raster for a size in pixels.
export const rasterSlot = (size: number) => Math.min(SIZE_SLOTS - 1, Math.max(1, Math.round(size / SIZE_STEP)));
export const slotSize = (slot: number) => slot * SIZE_STEP;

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

  /// Blends `r` turned by `angle` (radians) and centred on (cx, cy) at
  /// opacity `alpha` (0..1), source over; each covered pixel takes the
  /// raster's pixel under its centre.
  blit(r: Raster, cx: number, cy: number, angle: number, alpha: number): void {
    const a = Math.round(alpha * 256);
    if (a <= 0) return;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const w = r.w;
    const h = r.h;
    const reach = Math.ceil(((Math.abs(cos) + Math.abs(sin)) * Math.max(w, h)) / 2);
    const W = this.width;
    const xs = Math.max(0, Math.floor(cx - reach));
    const xe = Math.min(W, Math.ceil(cx + reach));
    const ys = Math.max(0, Math.floor(cy - reach));
    const ye = Math.min(this.height, Math.ceil(cy + reach));
    if (xs >= xe || ys >= ye) return;
    const dst = this.words;
    const src = r.px;
    for (let y = ys; y < ye; ++y) {
      const dy = y + 0.5 - cy;
      const dx0 = xs + 0.5 - cx;
      // The raster position of the row's first pixel, stepped along the row.
      let u = cos * dx0 + sin * dy + w / 2;
      let v = -sin * dx0 + cos * dy + h / 2;
      let d = y * W + xs;
      for (let x = xs; x < xe; ++x, ++d, u += cos, v -= sin) {
        if (u < 0 || v < 0 || u >= w || v >= h) continue;
        const sv = src[(v | 0) * w + (u | 0)];
        if (sv === 0) continue;
        // The source scaled by the opacity, then over what is there.
        const sa = ((sv >>> 24) * a) >> 8;
        if (sa === 0) continue;
        const sr = ((sv & 255) * a) >> 8;
        const sg = (((sv >>> 8) & 255) * a) >> 8;
        const sb = (((sv >>> 16) & 255) * a) >> 8;
        const dv = dst[d];
        const keep = 255 - sa;
        // x × keep / 255, rounded, as (x × keep + 128) × 257 / 65536.
        const or = sr + ((((dv & 255) * keep + 128) * 257) >> 16);
        const og = sg + (((((dv >>> 8) & 255) * keep + 128) * 257) >> 16);
        const ob = sb + (((((dv >>> 16) & 255) * keep + 128) * 257) >> 16);
        const oa = sa + ((((dv >>> 24) * keep + 128) * 257) >> 16);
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
