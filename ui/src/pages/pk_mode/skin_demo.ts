// The skin picker's demo: the motions the host plays on the preview (a
// gift, a large gift, an overtake, a reset), as the actions the widget
// takes and the side scores our own drawing of the skin shows.
export type DemoMotion = "gift" | "large" | "overtake" | "reset";
export type DemoAction = { type: "start" } | { type: "add"; amount: number; index: 0 | 1 } | { type: "event"; name: "overtake" } | { type: "exit" };

export const DEMO_OPENING: readonly DemoAction[] = [
  { type: "start" },
  { type: "add", amount: 1000, index: 0 },
  { type: "add", amount: 800, index: 1 },
];
const AMOUNTS = { gift: 299, large: 3000 } as const;

export class SkinDemo {
  started = false;
  /// The side the next gift goes to.
  next: 0 | 1 = 0;
  scores: [number, number] = [0, 0];
  /// How many overtakes were played (each one flashes the drawing).
  overtakes = 0;
  /// The last gift: its side, whether large, and a count that tells one from the next.
  lastGift: { side: 0 | 1; large: boolean; n: number } | null = null;

  /// The actions of one motion; the first motion after loading (or after a
  /// reset) opens the demo first.
  play(motion: DemoMotion): DemoAction[] {
    if (motion === "reset") {
      this.rearm();
      return [{ type: "exit" }];
    }
    const out: DemoAction[] = [];
    if (!this.started) {
      this.started = true;
      this.scores = [0, 0];
      for (const a of DEMO_OPENING) {
        out.push(a);
        if (a.type === "add") this.scores[a.index] += a.amount;
      }
    }
    if (motion === "overtake") {
      this.overtakes += 1;
      out.push({ type: "event", name: "overtake" });
      return out;
    }
    const side = this.next;
    this.next = side === 0 ? 1 : 0;
    this.scores[side] += AMOUNTS[motion];
    this.lastGift = { side, large: motion === "large", n: (this.lastGift?.n ?? 0) + 1 };
    out.push({ type: "add", amount: AMOUNTS[motion], index: side });
    return out;
  }

  /// A new load of the widget: the next motion opens the demo again.
  rearm() {
    this.started = false;
    this.next = 0;
    this.scores = [0, 0];
    this.lastGift = null;
    this.overtakes = 0;
  }

  /// The left side's share of the bar in percent: 58 before any score (the
  /// still picture), else the share clamped to 15…85.
  leftShare(): number {
    const [left, right] = this.scores;
    const total = left + right;
    if (total <= 0) return 58;
    return Math.min(85, Math.max(15, (left / total) * 100));
  }
}
