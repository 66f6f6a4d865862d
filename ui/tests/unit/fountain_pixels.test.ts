// The fountain's pixel buffer: what it puts on the canvas must read back as
// the colours a canvas's own source-over drawing gives.
import { describe, expect, it } from "vitest";
import { PixelLayer, rasterOf, rasterSlot, slotSize } from "../../src/pages/additional_features/extras/fountain_pixels";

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

  it("files sizes in two-pixel slots, bounded", () => {
    expect(slotSize(rasterSlot(31))).toBe(32);
    expect(slotSize(rasterSlot(0.2))).toBe(2);
    expect(rasterSlot(10_000)).toBe(159);
  });
});
