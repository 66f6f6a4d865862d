// The fountain's particles in a design space 1920 units wide: bursts of
// likes and gifts launched from below the bottom edge on parabolas, the
// combination effect, and the stepping the preview's animation frames drive.
// Pure: the caller passes the random source and the elapsed time.
import type { ShapeSprite } from "./fountain_draw";
import { MAX_BURST, MAX_PARTICLES, NEON, PASTEL, userPaletteIndex, type FountainConfig, type Shape, type TestGift } from "./fountain";

export const DESIGN_WIDTH = 1920;
export const MAX_STEP = 0.1;
export const MAX_COMBOS = 10;
export const COMBO_PARTICLES = 70;
export const DEMO_EVERY = 0.65;
const BELOW = 65;

export interface Particle {
  x0: number;
  dx: number;
  /// How high it rises above its start.
  rise: number;
  /// Seconds; the particle waits while `age` < 0.
  life: number;
  age: number;
  size: number;
  angle: number;
  spin: number;
  /// A like's shape and colour, or a gift's id.
  shape: Shape | null;
  colour: string;
  emoji: number;
  giftId: number;
  giftIcon: string;
  /// The shape the painter blends and the colour as it blends it, kept once
  /// made (the painter's cache may drop the shape).
  sprite?: ShapeSprite | null;
  tint?: number;
}

export interface Combo {
  gift: TestGift;
  userName: string;
  avatarUrl: string;
  rise: number;
  life: number;
  age: number;
}

export type Random = () => number;

const between = (r: Random, low: number, high: number) => low + (high - low) * r();

export class FountainEngine {
  readonly particles: Particle[] = [];
  readonly combos: Combo[] = [];
  private demoClock = 0;

  constructor(
    public config: FountainConfig,
    public height: number,
    private readonly random: Random = Math.random,
  ) {}

  get width() {
    return DESIGN_WIDTH;
  }

  private colourFor(userId: string | null): string {
    const c = this.config;
    if (c.color_mode === "fixed") return c.color;
    const palette = c.color_mode === "pastel" ? PASTEL : NEON;
    const index = userId ? userPaletteIndex(userId) : Math.floor(this.random() * 6);
    return palette[index];
  }

  private launchX(): { x: number; dx: number } {
    const { position, spread } = this.config;
    const r = this.random;
    if (position === "center") return { x: 0.5 * DESIGN_WIDTH, dx: between(r, -5 * spread, 5 * spread) };
    if (position === "sides") {
      const f = r() < 0.5 ? 0.08 : 0.92;
      return { x: f * DESIGN_WIDTH, dx: (0.5 - f) * 2 * DESIGN_WIDTH + between(r, -spread, spread) };
    }
    return { x: between(r, 0.12, 0.88) * DESIGN_WIDTH, dx: between(r, -5 * spread, 5 * spread) };
  }

  private add(p: Particle): boolean {
    if (this.particles.length >= MAX_PARTICLES) return false;
    this.particles.push(p);
    return true;
  }

  private launch(n: number, look: (p: Particle) => void): number {
    const c = this.config;
    const r = this.random;
    const count = Math.min(MAX_BURST, Math.round(n * c.multiplier));
    let launched = 0;
    for (let i = 0; i < count; ++i) {
      const { x, dx } = this.launchX();
      const p: Particle = {
        x0: x,
        dx,
        rise: 0.75 * this.height * c.height_scale * between(r, 0.5, 0.9),
        life: c.duration * between(r, 0.8, 1.15),
        age: -between(r, 0, 0.4),
        size: between(r, 38, 74) * c.size,
        angle: between(r, 0, Math.PI * 2),
        spin: between(r, -1.2, 1.2),
        shape: null,
        colour: "",
        emoji: 0,
        giftId: 0,
        giftIcon: "",
      };
      look(p);
      if (!this.add(p)) break;
      ++launched;
    }
    return launched;
  }

  /// A burst of `n` likes; answers how many particles were launched.
  likes(n: number, userId: string | null = null): number {
    const shapes = this.config.shapes;
    if (shapes.length === 0) return 0;
    const colour = this.colourFor(userId);
    return this.launch(n, (p) => {
      p.shape = shapes[Math.floor(this.random() * shapes.length)];
      p.colour = colour;
      p.emoji = Math.floor(this.random() * 4);
    });
  }

  /// A burst of `n` gifts of one kind.
  gifts(n: number, gift: TestGift): number {
    return this.launch(n, (p) => {
      p.giftId = gift.id;
      p.giftIcon = gift.icon;
    });
  }

  /// The combination effect: a fan of small gift pictures and one large one
  /// carrying the sender's badge.
  combo(gift: TestGift, userName: string, avatarUrl: string): void {
    const c = this.config;
    const r = this.random;
    const size = Math.min(c.size, 1.2);
    for (let i = 0; i < COMBO_PARTICLES; ++i) {
      const side = i % 2 === 0 ? -1 : 1;
      const ok = this.add({
        x0: 0.5 * DESIGN_WIDTH,
        dx: side * between(r, 0.16, 0.46) * DESIGN_WIDTH,
        rise: between(r, 0.3, 0.62) * this.height * c.height_scale,
        life: c.duration * between(r, 0.8, 1.15),
        age: -between(r, 0, 0.55),
        size: between(r, 38, 74) * size,
        angle: between(r, 0, Math.PI * 2),
        spin: between(r, -1.2, 1.2),
        shape: null,
        colour: "",
        emoji: 0,
        giftId: gift.id,
        giftIcon: gift.icon,
      });
      if (!ok) break;
    }
    if (this.combos.length >= MAX_COMBOS) this.combos.shift();
    this.combos.push({ gift, userName, avatarUrl, rise: 0.78 * this.height * c.combo_height_scale, life: Math.max(3.2, c.duration), age: 0 });
  }

  /// Advances by `dt` seconds (at most 0.1 at once) and drops what has ended.
  step(dt: number): void {
    const d = Math.min(MAX_STEP, Math.max(0, dt));
    let kept = 0;
    for (const p of this.particles) {
      p.age += d;
      p.angle += p.spin * d;
      if (p.age < p.life) this.particles[kept++] = p;
    }
    this.particles.length = kept;
    for (const combo of this.combos) combo.age += d;
    for (let i = this.combos.length - 1; i >= 0; --i) if (this.combos[i].age >= this.combos[i].life) this.combos.splice(i, 1);
  }

  /// The auto demo: every 0.65 s five likes and five gifts of a random test gift.
  demo(dt: number): void {
    this.demoClock += Math.min(MAX_STEP, Math.max(0, dt));
    while (this.demoClock >= DEMO_EVERY) {
      this.demoClock -= DEMO_EVERY;
      const c = this.config;
      if (c.like_enabled && c.shapes.length > 0) this.likes(5);
      if (c.gift_enabled && c.gifts.length > 0) this.gifts(5, c.gifts[Math.floor(this.random() * c.gifts.length)]);
    }
  }

  clear(): void {
    this.particles.length = 0;
    this.combos.length = 0;
  }
}

/// Where a particle is and how opaque, or null while it waits.
export function particleAt(p: Particle, height: number): { x: number; y: number; alpha: number } | null {
  if (p.age < 0) return null;
  const t = Math.min(1, p.age / p.life);
  return { x: p.x0 + p.dx * t, y: height + BELOW - 4 * p.rise * t * (1 - t), alpha: Math.max(0, Math.min(1, 12 * t, 4 * (1 - t))) };
}

/// Where the combination's large picture is and how opaque.
export function comboAt(c: Combo, height: number): { y: number; alpha: number } {
  const t = Math.min(1, c.age / c.life);
  return { y: height + BELOW - 4 * c.rise * t * (1 - t), alpha: Math.max(0, Math.min(1, 12 * t, 5 * (1 - t))) };
}

/// A cache that drops its oldest entries past `limit`.
export class BoundedCache<V> {
  private readonly map = new Map<string, V>();
  constructor(private readonly limit: number) {}
  get(key: string, make: () => V): V {
    const hit = this.map.get(key);
    if (hit !== undefined) return hit;
    const value = make();
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
    return value;
  }
  get size() {
    return this.map.size;
  }
}
