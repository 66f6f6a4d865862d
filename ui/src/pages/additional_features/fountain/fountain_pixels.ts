// The fountain's like particles composed in one pixel buffer and put on the
// canvas at once: a frame of thousands of small sprites costs one canvas call
// instead of one transformed, blended draw each. Each sprite is rasterised
// once per pixel size into premultiplied pixels, and turned once per angle
// step into its inked spans (a single-colour shape as a coverage mask, so
// that every colour shares it); the blend then copies spans. Sprites are
// laid front to back, the top-most first, each under what is there already:
// a pixel that is opaque takes nothing from the sprites beneath it, which
// in a full fountain spares about two fifths of the blending.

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

/// A raster turned by some angle about its centre, inked pixels only: row y
/// of a side × side square holds columns spans[2y] to spans[2y + 1] (one
/// past the last), which start at offsets[y] of `px` (premultiplied words)
/// or, for a mask, of `alpha` (coverage, its colour given when blended).
/// The square's centre is the sprite's centre.
export interface Turned {
  side: number;
  half: number;
  spans: Int16Array;
  offsets: Int32Array;
  px: Uint32Array | null;
  alpha: Uint8Array | null;
  /// What it holds, in bytes.
  bytes: number;
}

/// The angle steps a turn is rounded to: a whole turn in 64.
export const ANGLE_STEPS = 64;
export const angleStep = (angle: number) => ((Math.round((angle / (2 * Math.PI)) * ANGLE_STEPS) % ANGLE_STEPS) + ANGLE_STEPS) % ANGLE_STEPS;
export const stepAngle = (step: number) => (step * 2 * Math.PI) / ANGLE_STEPS;

/// Pixels fainter than this (of 255) are left out of a turn: the far edge of
/// a shape's glow, a third of its pixels, adds nothing one can see.
const FAINTEST = 8;

// The columns x of a row (0 ≤ x < side) whose position p0 + step × x lies
// in 0..size, widened by one each way (the walk still tests each).
const range: [number, number] = [0, 0];
function inside(p0: number, step: number, size: number, side: number): [number, number] {
  if (step === 0) {
    range[0] = 0;
    range[1] = p0 < 0 || p0 >= size ? 0 : side;
    return range;
  }
  const a = -p0 / step;
  const b = (size - p0) / step;
  range[0] = Math.max(0, Math.floor(Math.min(a, b)) - 1);
  range[1] = Math.min(side, Math.ceil(Math.max(a, b)) + 1);
  return range;
}

// The square a turn samples into, kept between turns (made anew only to grow).
let scratch = new Uint32Array(0);

/// `r` turned by `angle` (radians, clockwise on the screen) about its
/// centre, each pixel taking the raster's pixel under its centre; as a mask
/// it keeps only the coverage.
export function turn(r: Raster, angle: number, mask: boolean): Turned {
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const { w, h } = r;
  const half = Math.ceil(((Math.abs(cos) + Math.abs(sin)) * Math.max(w, h)) / 2);
  const side = half * 2;
  if (scratch.length < side * side) scratch = new Uint32Array(side * side);
  const sampled = scratch;
  const spans = new Int16Array(side * 2);
  const offsets = new Int32Array(side);
  const src = r.px;
  let inked = 0;
  for (let y = 0; y < side; ++y) {
    const dy = y + 0.5 - half;
    const dx0 = 0.5 - half;
    // The raster position of the row's first pixel, stepped along the row.
    const u0 = cos * dx0 + sin * dy + w / 2;
    const v0 = -sin * dx0 + cos * dy + h / 2;
    // The columns whose centres fall inside the raster (0 ≤ u < w, 0 ≤ v < h),
    // widened by one each way and still tested: only those are walked.
    const [uFrom, uTo] = inside(u0, cos, w, side);
    const [vFrom, vTo] = inside(v0, -sin, h, side);
    const from = Math.max(uFrom, vFrom);
    const to = Math.min(uTo, vTo);
    let first = -1;
    let last = -1;
    let u = u0 + cos * from;
    let v = v0 - sin * from;
    const rowAt = y * side;
    for (let x = from; x < to; ++x, u += cos, v -= sin) {
      if (u < 0 || v < 0 || u >= w || v >= h) continue;
      const sv = src[(v | 0) * w + (u | 0)];
      if (sv >>> 24 < FAINTEST) continue;
      sampled[rowAt + x] = sv;
      if (first < 0) first = x;
      last = x;
    }
    if (first >= 0) {
      spans[y * 2] = first;
      spans[y * 2 + 1] = last + 1;
      offsets[y] = inked;
      inked += last + 1 - first;
    }
  }
  // Packed into the inked spans, which are cleared in the scratch square
  // for the next turn (nothing was written outside them).
  const px = mask ? null : new Uint32Array(inked);
  const alpha = mask ? new Uint8Array(inked) : null;
  for (let y = 0; y < side; ++y) {
    const from = y * side + spans[y * 2];
    const to = y * side + spans[y * 2 + 1];
    if (from === to) continue;
    if (px) px.set(sampled.subarray(from, to), offsets[y]);
    else for (let i = from, o = offsets[y]; i < to; ++i, ++o) alpha![o] = sampled[i] >>> 24;
    sampled.fill(0, from, to);
  }
  return { side, half, spans, offsets, px, alpha, bytes: inked * (mask ? 1 : 4) + side * 8 };
}

/// The slot of a raster for a size in pixels.
export const rasterSlot = (size: number) => Math.min(SIZE_SLOTS - 1, Math.max(1, Math.round(size / SIZE_STEP)));
export const slotSize = (slot: number) => slot * SIZE_STEP;

// Two channels of a word at once: its bytes 0 and 2 (mask 0xff00ff) or 1
// and 3 (shifted down first), each × k / 255, rounded (x × k + 128, plus
// that over 256, over 256).
const times = (pair: number, k: number) => {
  const x = Math.imul(pair, k) + 0x800080;
  return ((x + ((x >>> 8) & 0xff00ff)) >>> 8) & 0xff00ff;
};

/// The premultiplied word `sv` over `dv`.
function over(sv: number, dv: number): number {
  const keep = 255 - (sv >>> 24);
  return (sv + (times(dv & 0xff00ff, keep) | (times((dv >>> 8) & 0xff00ff, keep) << 8))) >>> 0;
}

/// The premultiplied word `sv` at opacity a / 256.
function scaled(sv: number, a: number): number {
  const rb = (Math.imul(sv & 0xff00ff, a) >>> 8) & 0xff00ff;
  const ag = Math.imul((sv >>> 8) & 0xff00ff, a) & 0xff00ff00;
  return (rb | ag) >>> 0;
}

/// Tint tables kept at most (256 words each).
const TINT_TABLES = 1024;

/// A premultiplied frame buffer the size of the canvas.
export class PixelLayer {
  width = 0;
  height = 0;
  image: ImageData | null = null;
  private words = new Uint32Array(0);
  private readonly unpremultiply = new Uint32Array(256);
  private readonly tints = new Map<number, Uint32Array>();

  constructor() {
    for (let a = 1; a < 256; ++a) this.unpremultiply[a] = Math.round((255 * 65536) / a);
  }

  /// The rows blended into since `begin`: from `top` to one before `bottom`
  /// (none when `top` ≥ `bottom`); only they are cleared, finished and need
  /// to be put on the canvas.
  top = 0;
  bottom = 0;

  /// Sizes the buffer and clears it; answers false when no image data can be made.
  begin(width: number, height: number, make: (w: number, h: number) => ImageData | null): boolean {
    if (width !== this.width || height !== this.height || !this.image) {
      this.image = make(width, height);
      if (!this.image) return false;
      this.width = width;
      this.height = height;
      this.words = new Uint32Array(this.image.data.buffer);
    } else if (this.top < this.bottom) {
      this.words.fill(0, this.top * width, this.bottom * width);
    }
    this.top = height;
    this.bottom = 0;
    return true;
  }

  /// Blends `r` turned by `angle` (radians) and centred on (cx, cy) at
  /// opacity `alpha` (0..1), under what is there; each covered pixel takes the
  /// raster's pixel under its centre.
  blit(r: Raster, cx: number, cy: number, angle: number, alpha: number): void {
    this.blitTurned(turn(r, angle, false), cx, cy, alpha);
  }

  /// Blends a turned raster centred on the pixel corner nearest (cx, cy) at
  /// opacity `alpha` (0..1, in steps of 1/64), under what is there (the
  /// sprites go top-most first); a mask takes the
  /// colour `rgb` (0xBBGGRR).
  blitTurned(t: Turned, cx: number, cy: number, alpha: number, rgb = 0): void {
    const level = Math.round(alpha * 64);
    if (level <= 0) return;
    const ox = Math.round(cx) - t.half;
    const oy = Math.round(cy) - t.half;
    const W = this.width;
    const dst = this.words;
    const { spans, offsets, alpha: mask, px } = t;
    // A mask's pixels go through its colour's table; words are scaled.
    const table = mask ? this.tintTable(rgb, level) : null;
    const a = level === 64 ? 256 : level * 4;
    const rows = Math.min(t.side, this.height - oy);
    const first = oy < 0 ? -oy : 0;
    if (first >= rows) return;
    if (oy + first < this.top) this.top = oy + first;
    if (oy + rows > this.bottom) this.bottom = oy + rows;
    for (let y = first; y < rows; ++y) {
      let xs = ox + spans[y * 2];
      let xe = ox + spans[y * 2 + 1];
      let o = offsets[y];
      if (xs < 0) {
        o -= xs;
        xs = 0;
      }
      if (xe > W) xe = W;
      const row = (oy + y) * W;
      // Front to back: what is already there lies on top, a pixel already
      // opaque takes nothing more.
      if (table) {
        for (let d = row + xs, end = row + xe; d < end; ++d, ++o) {
          const dv = dst[d];
          if (dv >= 0xff000000) continue;
          const sv = table[mask![o]];
          if (sv !== 0) dst[d] = dv === 0 ? sv : over(dv, sv);
        }
      } else {
        for (let d = row + xs, end = row + xe; d < end; ++d, ++o) {
          const dv = dst[d];
          if (dv >= 0xff000000) continue;
          const sv = a === 256 ? px![o] : scaled(px![o], a);
          if (sv !== 0) dst[d] = dv === 0 ? sv : over(dv, sv);
        }
      }
    }
  }

  // The premultiplied words of `rgb` at each coverage 0..255 and opacity
  // level / 64, made once per colour and level.
  private tintTable(rgb: number, level: number): Uint32Array {
    const key = rgb * 65 + level;
    let table = this.tints.get(key);
    if (table) return table;
    if (this.tints.size >= TINT_TABLES) this.tints.clear();
    table = new Uint32Array(256);
    const a = level === 64 ? 256 : level * 4;
    for (let m = 1; m < 256; ++m) {
      const sa = (m * a) >> 8;
      // c × sa / 255, rounded.
      const c = (x: number) => ((x * sa + 128) * 257) >> 16;
      table[m] = ((sa << 24) | (c((rgb >>> 16) & 255) << 16) | (c((rgb >>> 8) & 255) << 8) | c(rgb & 255)) >>> 0;
    }
    this.tints.set(key, table);
    return table;
  }

  /// Turns the premultiplied buffer into the straight bytes image data holds.
  finish(): ImageData | null {
    const dst = this.words;
    const inv = this.unpremultiply;
    for (let i = this.top * this.width, end = this.bottom * this.width; i < end; ++i) {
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
