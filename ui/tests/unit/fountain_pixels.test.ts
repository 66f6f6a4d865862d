// The fountain's pixel buffer: what it puts on the canvas must read back as
// the colours a canvas's own source-over drawing gives, though it takes the
// sprites the other way round, the top-most first.
import { describe, expect, it } from "vitest";
import { angleStep, ANGLE_STEPS, PixelLayer, rasterOf, rasterSlot, slotSize, turn, type Raster } from "../../src/pages/additional_features/fountain/fountain_pixels";
import { nearestTurn } from "../../src/pages/additional_features/fountain/fountain_draw";

const imageOf = (w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4), width: w, height: h }) as unknown as ImageData;
// A w×h raster of one straight RGBA colour, with `holes` left transparent.
function solid(w: number, h: number, rgba: number[], holes: number[] = []) {
  const bytes = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; ++i) if (!holes.includes(i)) bytes.set(rgba, i * 4);
  return rasterOf(bytes, w, h);
}
const pixel = (image: ImageData, w: number, x: number, y: number) => [...image.data.slice((y * w + x) * 4, (y * w + x) * 4 + 4)];

describe("fountain pixel layer", () => {
  it.each([
    // colour, opacity, drawn twice → the straight colour read back
    { name: "opaque stays itself", rgba: [255, 75, 155, 255], alpha: 1, twice: false, want: [255, 75, 155, 255] },
    { name: "half opacity keeps the colour, halves the alpha", rgba: [56, 217, 250, 255], alpha: 0.5, twice: false, want: [56, 217, 250, 128] },
    { name: "a half-transparent sprite at half opacity", rgba: [255, 213, 91, 128], alpha: 0.5, twice: false, want: [255, 213, 91, 64] },
    { name: "two half layers cover three quarters", rgba: [173, 115, 255, 255], alpha: 0.5, twice: true, want: [173, 115, 255, 192] },
  ])("$name", ({ rgba, alpha, twice, want }) => {
    const layer = new PixelLayer();
    expect(layer.begin(4, 4, imageOf)).toBe(true);
    const r = solid(2, 2, rgba);
    layer.blit(r, 2, 2, 0, alpha);
    if (twice) layer.blit(r, 2, 2, 0, alpha);
    const image = layer.finish()!;
    const got = pixel(image, 4, 1, 1);
    got.forEach((v, i) => expect(Math.abs(v - want[i]), `channel ${i}: ${got} for ${want}`).toBeLessThanOrEqual(2));
    expect(pixel(image, 4, 3, 3)).toEqual([0, 0, 0, 0]);
  });

  it("gives an opaque pixel nothing of the sprites beneath it", () => {
    const layer = new PixelLayer();
    layer.begin(4, 4, imageOf);
    layer.blit(solid(2, 2, [10, 20, 30, 255]), 2, 2, 0, 1);
    layer.blit(solid(4, 4, [200, 0, 0, 255]), 2, 2, 0, 1);
    const image = layer.finish()!;
    expect([pixel(image, 4, 1, 1), pixel(image, 4, 0, 0)]).toEqual([[10, 20, 30, 255], [200, 0, 0, 255]]);
  });

  it("clips at every edge and clears between frames", () => {
    const layer = new PixelLayer();
    layer.begin(3, 3, imageOf);
    const r = solid(3, 3, [255, 0, 0, 255]);
    for (const [x, y] of [[-0.5, -0.5], [3.5, 3.5], [-0.5, 3.5], [3.5, -0.5]]) layer.blit(r, x, y, 0, 1);
    const image = layer.finish()!;
    const red = [255, 0, 0, 255];
    const none = [0, 0, 0, 0];
    expect([pixel(image, 3, 0, 0), pixel(image, 3, 2, 2), pixel(image, 3, 0, 2), pixel(image, 3, 2, 0), pixel(image, 3, 1, 1)]).toEqual([red, red, red, red, none]);
    layer.begin(3, 3, imageOf);
    expect(pixel(layer.finish()!, 3, 0, 0)).toEqual(none);
  });

  it("keeps each row's inked span and skips the rest", () => {
    // Row 0: ink at columns 1..2; row 1: none; row 2: column 0 only.
    const r = solid(3, 3, [1, 2, 3, 255], [0, 3, 4, 5, 7, 8]);
    expect([...r.spans]).toEqual([1, 3, 0, 0, 0, 1]);
  });

  it("turns the sprite as the canvas's rotate does", () => {
    // A 4×2 bar, left half red, right half blue, turned a quarter clockwise
    // about (4, 4): the red half ends on top, the blue half below.
    const bytes = new Uint8ClampedArray(4 * 2 * 4);
    for (let i = 0; i < 8; ++i) bytes.set(i % 4 < 2 ? [255, 0, 0, 255] : [0, 0, 255, 255], i * 4);
    const layer = new PixelLayer();
    layer.begin(8, 8, imageOf);
    layer.blit(rasterOf(bytes, 4, 2), 4, 4, Math.PI / 2, 1);
    const image = layer.finish()!;
    expect([pixel(image, 8, 3, 2), pixel(image, 8, 4, 5), pixel(image, 8, 1, 4)]).toEqual([[255, 0, 0, 255], [0, 0, 255, 255], [0, 0, 0, 0]]);
  });

  it.each([
    // a white shape's coverage tinted when blended: colour (0xBBGGRR), coverage, opacity, under → read back
    { name: "opaque takes the colour", rgb: 0x9b4bff, cover: 255, alpha: 1, under: null, want: [255, 75, 155, 255] },
    { name: "a glow pixel keeps the colour at its coverage", rgb: 0xfad938, cover: 128, alpha: 1, under: null, want: [56, 217, 250, 128] },
    { name: "coverage and opacity multiply", rgb: 0x5bd5ff, cover: 128, alpha: 0.5, under: null, want: [255, 213, 91, 64] },
    { name: "half over an opaque colour mixes them", rgb: 0xff0000, cover: 255, alpha: 0.5, under: [255, 0, 0, 255], want: [128, 0, 127, 255] },
    { name: "a glow over a half colour", rgb: 0x00ff00, cover: 128, alpha: 1, under: [0, 0, 255, 128], want: [0, 170, 85, 192] },
  ])("a tinted mask: $name", ({ rgb, cover, alpha, under, want }) => {
    const layer = new PixelLayer();
    layer.begin(4, 4, imageOf);
    // The mask lies on top, so it goes first.
    layer.blitTurned(turn(solid(2, 2, [255, 255, 255, cover]), 0, true), 2, 2, alpha, rgb);
    if (under) layer.blit(solid(4, 4, under), 2, 2, 0, 1);
    const got = pixel(layer.finish()!, 4, 1, 1);
    got.forEach((v, i) => expect(Math.abs(v - want[i]), `channel ${i}: ${got} for ${want}`).toBeLessThanOrEqual(2));
  });

  it("turns once into packed inked spans, leaving out the faintest pixels", () => {
    // A 4×4 raster: an opaque 2×2 core and one pixel of coverage 5 in a corner.
    const bytes = new Uint8ClampedArray(4 * 4 * 4);
    for (const i of [5, 6, 9, 10]) bytes.set([10, 20, 30, 255], i * 4);
    bytes.set([10, 20, 30, 5], 0);
    const t = turn(rasterOf(bytes, 4, 4), 0, false);
    expect(t.side).toBe(4);
    expect([...t.spans]).toEqual([0, 0, 1, 3, 1, 3, 0, 0]);
    expect(t.px!.length).toBe(4);
    // Blended at a pixel corner, it covers what the sprite turned on the fly does.
    const once = new PixelLayer();
    once.begin(6, 6, imageOf);
    once.blitTurned(turn(rasterOf(bytes, 4, 4), Math.PI / 2, false), 3, 3, 1);
    const direct = new PixelLayer();
    direct.begin(6, 6, imageOf);
    direct.blit(rasterOf(bytes, 4, 4), 3, 3, Math.PI / 2, 1);
    expect([...once.finish()!.data]).toEqual([...direct.finish()!.data]);
  });

  // Every pixel of the turned square sampled where its centre falls, as a
  // w × h (straight words, 0 outside); what a turn must pack.
  function sampledBy(r: Raster, angle: number) {
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const half = Math.ceil(((Math.abs(cos) + Math.abs(sin)) * Math.max(r.w, r.h)) / 2);
    const side = half * 2;
    const out: number[] = [];
    for (let y = 0; y < side; ++y)
      for (let x = 0; x < side; ++x) {
        const dx = x + 0.5 - half;
        const dy = y + 0.5 - half;
        const u = cos * dx + sin * dy + r.w / 2;
        const v = -sin * dx + cos * dy + r.h / 2;
        const sv = u < 0 || v < 0 || u >= r.w || v >= r.h ? 0 : r.px[Math.floor(v) * r.w + Math.floor(u)];
        out.push(sv >>> 24 < 8 ? 0 : sv);
      }
    return { side, out };
  }
  // The packed turn unpacked into its square.
  function unpacked(t: ReturnType<typeof turn>) {
    const out = new Array<number>(t.side * t.side).fill(0);
    for (let y = 0; y < t.side; ++y)
      for (let x = t.spans[y * 2], o = t.offsets[y]; x < t.spans[y * 2 + 1]; ++x, ++o) out[y * t.side + x] = t.px ? t.px[o] : t.alpha![o] << 24;
    return out;
  }
  // A ring of graded coverage, 9 × 7, its colour varying by column: its
  // hole lies inside the rows' inked spans.
  const ring = (() => {
    const w = 9, h = 7;
    const bytes = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x) {
        const d = Math.hypot(x + 0.5 - w / 2, y + 0.5 - h / 2);
        bytes.set([20 * x, 255 - 20 * x, 90, d < 1.2 ? 0 : d < 2 ? 255 : d < 4.5 ? Math.round(255 - (d - 2) * 100) : 0], (y * w + x) * 4);
      }
    return rasterOf(bytes, w, h);
  })();

  // (Angles whose pixel centres fall exactly on raster edges round either way.)
  it.each([0, 0.3, Math.PI / 4, 1.6, 2.1, 3.2, 4.4, 5.9])("turns by %f as sampling every pixel centre does", (angle) => {
    // A larger turn first: what it left behind must not show in the next.
    turn(solid(20, 20, [255, 255, 255, 255]), 0.7, false);
    const want = sampledBy(ring, angle);
    const words = turn(ring, angle, false);
    expect(words.side).toBe(want.side);
    expect(unpacked(words)).toEqual(want.out);
    const mask = turn(ring, angle, true);
    expect(unpacked(mask)).toEqual(want.out.map((v) => (v >>> 24) << 24));
  });

  it("stands in the nearest angle step made already for one not made", () => {
    const turns = new Array<string | undefined>(ANGLE_STEPS);
    expect(nearestTurn(turns, 5)).toBeUndefined();
    turns[9] = "nine";
    turns[ANGLE_STEPS - 2] = "last but one";
    expect([nearestTurn(turns, 7), nearestTurn(turns, 1), nearestTurn(turns, 40)]).toEqual(["nine", "last but one", "last but one"]);
  });

  it("tells the rows it inked, and clears only those for the next frame", () => {
    const layer = new PixelLayer();
    layer.begin(4, 6, imageOf);
    layer.blit(solid(2, 2, [0, 255, 0, 255]), 2, 3, 0, 1);
    expect([layer.top, layer.bottom]).toEqual([2, 4]);
    expect(pixel(layer.finish()!, 4, 1, 2)).toEqual([0, 255, 0, 255]);
    layer.begin(4, 6, imageOf);
    expect(layer.top >= layer.bottom).toBe(true);
    expect([...layer.finish()!.data].every((v) => v === 0)).toBe(true);
  });

  it("rounds angles to steps of a whole turn", () => {
    expect([0, Math.PI, -0.001, 2 * Math.PI, -Math.PI / 2, 7 * Math.PI].map(angleStep)).toEqual([0, ANGLE_STEPS / 2, 0, 0, (ANGLE_STEPS * 3) / 4, ANGLE_STEPS / 2]);
  });

  it("files sizes in two-pixel slots, bounded", () => {
    expect(slotSize(rasterSlot(31))).toBe(32);
    expect(slotSize(rasterSlot(0.2))).toBe(2);
    expect(rasterSlot(10_000)).toBe(159);
  });
});
