// The fountain's drawing on a canvas: shape sprites drawn once per shape and
// colour, gift pictures loaded once per gift, the combination's sender
// badge, and one frame of the engine's particles. The like particles are
// composed in one pixel buffer (fountain_pixels) and put on the canvas in one
// call, from shapes turned once per size and angle step (a shape in white as
// a coverage mask that every colour shares, an emoji in its own colours);
// gift pictures, which may come from another origin and cannot be read back,
// are drawn over it one by one.
import { BoundedCache, comboAt, DESIGN_WIDTH, type FountainEngine } from "./fountain_engine";
import type { Shape } from "./fountain";
import { ANGLE_STEPS, angleStep, PixelLayer, rasterOf, rasterSlot, slotSize, stepAngle, turn, type Raster, type Turned } from "./fountain_pixels";

const SPRITE = 48;
const WHITE = "#ffffff";
const EMOJI = ["😀", "😍", "🥰", "😆"];
type Sprite = HTMLCanvasElement | OffscreenCanvas;
/// The bytes of sized and turned shapes kept at most; past it they are made afresh.
const KEPT_LIMIT = 24 << 20;
/// Turns made at most in one frame (about 40 µs each): past it a particle
/// takes the nearest angle step made already, so that the first bursts do
/// not stall the preview while thousands of turns are made.
export const TURNS_PER_FRAME = 64;

/// A shape in a colour, drawn once, with its rasters by size and, per size,
/// its turns by angle step.
export interface ShapeSprite {
  image: Sprite;
  rasters: (Raster | undefined)[];
  turns: (Turned | undefined)[][];
  /// Whether its turns are coverage masks (a shape in white, tinted when blended).
  mask: boolean;
}

/// "#rrggbb" as 0xBBGGRR.
const tintOf = (colour: string) => {
  const n = Number.parseInt(colour.slice(1, 7), 16) || 0;
  return ((n & 255) << 16) | (n & 0xff00) | ((n >>> 16) & 255);
};

function canvasOf(size: number): { canvas: Sprite; ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D } | null {
  const canvas = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(size, size) : Object.assign(document.createElement("canvas"), { width: size, height: size });
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  return ctx ? { canvas, ctx } : null;
}

function shapePath(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, shape: Shape, r: number) {
  ctx.beginPath();
  switch (shape) {
    case "heart":
      ctx.moveTo(0, r * 0.75);
      ctx.bezierCurveTo(-r * 1.2, -r * 0.1, -r * 0.55, -r * 0.95, 0, -r * 0.35);
      ctx.bezierCurveTo(r * 0.55, -r * 0.95, r * 1.2, -r * 0.1, 0, r * 0.75);
      break;
    case "star":
    case "sparkle": {
      const points = shape === "star" ? 5 : 4;
      const inner = shape === "star" ? 0.45 : 0.22;
      for (let i = 0; i < points * 2; ++i) {
        const a = -Math.PI / 2 + (i * Math.PI) / points;
        const d = i % 2 === 0 ? r : r * inner;
        ctx.lineTo(Math.cos(a) * d, Math.sin(a) * d);
      }
      ctx.closePath();
      break;
    }
    case "diamond":
      ctx.moveTo(0, -r);
      ctx.lineTo(r * 0.8, -r * 0.25);
      ctx.lineTo(0, r);
      ctx.lineTo(-r * 0.8, -r * 0.25);
      ctx.closePath();
      break;
    case "note":
      ctx.ellipse(-r * 0.25, r * 0.55, r * 0.38, r * 0.28, -0.4, 0, Math.PI * 2);
      ctx.rect(r * 0.05, -r * 0.85, r * 0.14, r * 1.4);
      ctx.moveTo(r * 0.19, -r * 0.85);
      ctx.quadraticCurveTo(r * 0.8, -r * 0.55, r * 0.55, -r * 0.1);
      ctx.quadraticCurveTo(r * 0.6, -r * 0.45, r * 0.19, -r * 0.5);
      break;
    case "mic":
      ctx.roundRect(-r * 0.32, -r * 0.9, r * 0.64, r * 1.05, r * 0.32);
      ctx.rect(-r * 0.06, r * 0.3, r * 0.12, r * 0.45);
      ctx.rect(-r * 0.35, r * 0.72, r * 0.7, r * 0.12);
      break;
    case "emoji":
      ctx.arc(0, 0, r, 0, Math.PI * 2);
      break;
  }
}

/// The turn made already whose angle step is nearest `step` (either way round), if any.
export function nearestTurn<T>(turns: (T | undefined)[], step: number): T | undefined {
  for (let d = 1; d <= ANGLE_STEPS / 2; ++d) {
    const near = turns[(step + d) % ANGLE_STEPS] ?? turns[(step - d + ANGLE_STEPS) % ANGLE_STEPS];
    if (near) return near;
  }
  return undefined;
}

export class FountainPainter {
  private readonly sprites = new BoundedCache<ShapeSprite | null>(128);
  private readonly layer = new PixelLayer();
  private readonly withPixels: ShapeSprite[] = [];
  private keptBytes = 0;
  private turnsLeft = TURNS_PER_FRAME;
  /// False once the pixel path failed (no image data): shapes are then drawn one by one.
  private pixels = true;
  private readonly badges = new BoundedCache<Sprite | null>(100);
  private readonly pictures = new Map<number, HTMLImageElement>();
  /// The canvas the last frame left clear, if it did.
  private cleared: HTMLCanvasElement | null = null;

  private sprite(shape: Shape, colour: string, emoji: number): ShapeSprite | null {
    return this.sprites.get(`${shape}|${colour}|${shape === "emoji" ? emoji : 0}`, () => {
      const made = canvasOf(SPRITE);
      if (!made) return null;
      const { canvas, ctx } = made;
      ctx.translate(SPRITE / 2, SPRITE / 2);
      if (shape === "emoji") {
        ctx.font = `${SPRITE * 0.78}px sans-serif`;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(EMOJI[emoji % 4], 0, SPRITE * 0.04);
        return { image: canvas, rasters: [], turns: [], mask: false };
      }
      ctx.shadowColor = colour;
      ctx.shadowBlur = SPRITE * 0.12;
      ctx.fillStyle = colour;
      shapePath(ctx, shape, SPRITE * 0.36);
      ctx.fill();
      return { image: canvas, rasters: [], turns: [], mask: colour === WHITE };
    });
  }

  /// What the pixel layer blends for a like: the shape's white mask (any
  /// colour) or the emoji.
  private blendSprite(shape: Shape, emoji: number): ShapeSprite | null {
    return this.sprite(shape, shape === "emoji" ? "" : WHITE, emoji);
  }

  // Room for `bytes` more of sized and turned shapes: past the limit every
  // sprite's are dropped, to be made afresh.
  private keep(sprite: ShapeSprite, bytes: number): void {
    if (this.keptBytes + bytes > KEPT_LIMIT) {
      for (const s of this.withPixels) {
        s.rasters = [];
        s.turns = [];
      }
      this.withPixels.length = 0;
      this.keptBytes = 0;
    }
    if (sprite.rasters.length === 0 && sprite.turns.length === 0) this.withPixels.push(sprite);
    this.keptBytes += bytes;
  }

  /// The sprite sized for a slot, made on first use.
  private raster(sprite: ShapeSprite, slot: number): Raster | null {
    const hit = sprite.rasters[slot];
    if (hit) return hit;
    const size = slotSize(slot);
    const side = Math.max(1, Math.ceil(size));
    const made = canvasOf(side);
    if (!made) return null;
    const { ctx } = made;
    ctx.drawImage(sprite.image, 0, 0, side, side);
    let data: ImageData;
    try {
      data = ctx.getImageData(0, 0, side, side);
    } catch {
      return null;
    }
    const r = rasterOf(data.data, side, side);
    this.keep(sprite, r.px.byteLength + r.spans.byteLength);
    sprite.rasters[slot] = r;
    return r;
  }

  /// The sized sprite turned to an angle step, made on first use; past the
  /// frame's turns the nearest step made already, when there is one.
  private turned(sprite: ShapeSprite, slot: number, step: number): Turned | null {
    const turns = sprite.turns[slot];
    const hit = turns?.[step];
    if (hit) return hit;
    if (this.turnsLeft <= 0 && turns) {
      const near = nearestTurn(turns, step);
      if (near) return near;
    }
    --this.turnsLeft;
    const r = this.raster(sprite, slot);
    if (!r) return null;
    const t = turn(r, stepAngle(step), sprite.mask);
    this.keep(sprite, t.bytes);
    (sprite.turns[slot] ??= new Array<Turned | undefined>(ANGLE_STEPS))[step] = t;
    return t;
  }

  private picture(id: number, url: string): HTMLImageElement | null {
    if (!url) return null;
    let img = this.pictures.get(id);
    if (!img) {
      img = new Image();
      img.crossOrigin = "anonymous";
      img.src = url;
      this.pictures.set(id, img);
    }
    return img.complete && img.naturalWidth > 0 ? img : null;
  }

  private badge(name: string, avatar: string, size: number): Sprite | null {
    return this.badges.get(`${name}|${avatar}|${Math.round(size)}`, () => {
      const made = canvasOf(Math.max(8, Math.round(size)));
      if (!made) return null;
      const { canvas, ctx } = made;
      const r = canvas.width / 2;
      ctx.beginPath();
      ctx.arc(r, r, r - 1, 0, Math.PI * 2);
      ctx.fillStyle = "#b795e9";
      ctx.fill();
      ctx.lineWidth = Math.max(2, r * 0.14);
      ctx.strokeStyle = "#ffffff";
      ctx.stroke();
      ctx.fillStyle = "#ffffff";
      ctx.font = `700 ${r}px sans-serif`;
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(([...name.trim()][0] ?? "?").toUpperCase(), r, r * 1.05);
      return canvas;
    });
  }

  /// One frame: the canvas spans the design width; `scale` maps design units to canvas pixels.
  /// `top` is where the design space's top edge sits on the canvas.
  draw(ctx: CanvasRenderingContext2D, engine: FountainEngine, scale: number, top: number): void {
    const h = engine.height;
    // An empty preview is cleared once, then left alone: an unchanged canvas
    // costs the page and the compositor nothing.
    const empty = engine.particles.length === 0 && engine.combos.length === 0;
    if (empty && this.cleared === ctx.canvas) return;
    this.cleared = empty ? ctx.canvas : null;
    this.turnsLeft = TURNS_PER_FRAME;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    const bottom = h + 65;
    // First the like particles into the pixel buffer, put on the canvas at once.
    let layered = false;
    if (this.pixels) {
      // The newest on top: the layer takes them front to back.
      const particles = engine.particles;
      for (let i = particles.length - 1; i >= 0; --i) {
        const p = particles[i];
        if (p.age < 0 || !p.shape) continue;
        const t = p.age >= p.life ? 1 : p.age / p.life;
        const alpha = Math.min(1, 12 * t, 4 * (1 - t));
        if (alpha <= 0) continue;
        const sprite = (p.sprite ??= this.blendSprite(p.shape, p.emoji));
        if (!sprite) continue;
        const turned = this.turned(sprite, rasterSlot(p.size * scale), angleStep(p.angle));
        if (!turned) continue;
        if (!layered) {
          layered = this.layer.begin(ctx.canvas.width, ctx.canvas.height, (w, hh) => ctx.createImageData(w, hh));
          if (!layered) {
            this.pixels = false;
            break;
          }
        }
        const tint = (p.tint ??= tintOf(p.colour));
        this.layer.blitTurned(turned, (p.x0 + p.dx * t) * scale, top + (bottom - 4 * p.rise * t * (1 - t)) * scale, alpha, tint);
      }
      const image = layered ? this.layer.finish() : null;
      // Only the rows with ink: the rest of the canvas is clear already.
      if (image && this.layer.top < this.layer.bottom)
        ctx.putImageData(image, 0, 0, 0, this.layer.top, image.width, this.layer.bottom - this.layer.top);
    }
    // Then the gift pictures (and the shapes, without the buffer) one by one.
    for (const p of engine.particles) {
      if (p.age < 0 || (p.shape && this.pixels)) continue;
      const t = p.age >= p.life ? 1 : p.age / p.life;
      const alpha = Math.min(1, 12 * t, 4 * (1 - t));
      if (alpha <= 0) continue;
      const image = p.shape ? this.sprite(p.shape, p.colour, p.emoji)?.image : this.picture(p.giftId, p.giftIcon);
      const x = (p.x0 + p.dx * t) * scale;
      const y = top + (bottom - 4 * p.rise * t * (1 - t)) * scale;
      const cos = Math.cos(p.angle) * scale;
      const sin = Math.sin(p.angle) * scale;
      const half = p.size / 2;
      ctx.globalAlpha = alpha;
      ctx.setTransform(cos, sin, -sin, cos, x, y);
      if (image) {
        ctx.drawImage(image, -half, -half, p.size, p.size);
      } else {
        // A gift whose picture is not there (yet): a round token.
        ctx.fillStyle = "#ffd55b";
        ctx.beginPath();
        ctx.arc(0, 0, p.size * 0.35, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    for (const combo of engine.combos) {
      const at = comboAt(combo, h);
      const big = 0.27 * Math.min(DESIGN_WIDTH, h);
      const x = DESIGN_WIDTH / 2;
      ctx.globalAlpha = at.alpha;
      ctx.setTransform(scale, 0, 0, scale, x * scale, top + at.y * scale);
      ctx.shadowColor = "#a485ff";
      ctx.shadowBlur = big * 0.25 * scale;
      const image = this.picture(combo.gift.id, combo.gift.icon);
      if (image) ctx.drawImage(image, -big / 2, -big / 2, big, big);
      else {
        ctx.fillStyle = "#ffd55b";
        ctx.beginPath();
        ctx.arc(0, 0, big * 0.4, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.shadowBlur = 0;
      const badgeSize = big * 0.34;
      const badge = this.badge(combo.userName, combo.avatarUrl, badgeSize * scale);
      if (badge) ctx.drawImage(badge, big / 2 - badgeSize * 0.9, big / 2 - badgeSize * 0.9, badgeSize, badgeSize);
    }
    ctx.globalAlpha = 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }
}
