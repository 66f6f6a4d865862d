// The label printer: its configuration, the size rules the panel edits by,
// and the print queue the preview runs (labels on a paper strip advancing
// out of the printer's slot).
import { clamp, isRecord } from "../../../domain/sub_records";
import { withUniqueId } from "../../../domain/sub_records";

export const WIDGET_WIDTH = 640;
export const STAMP_LENGTH = 16;
export const MAX_QUEUE = 200;
export const STRIP_WIDTH = 440;
export const STRIP_MAX = 4096;
export const STRIP_KEEP = 2200;
export const TRAILING_FEED = 8;
export const SLOT_OFFSET = 95;
export const PAPER_MARGIN = 165;
export const BIG_GIFT_DIAMONDS = 99;

export interface LabelPrinterConfig {
  style: "mono" | "color";
  print_gift: boolean;
  print_follow: boolean;
  print_chat: boolean;
  show_avatar: boolean;
  big_gift_receipt: boolean;
  sound: boolean;
  gift_size: "auto" | "small" | "large";
  stamp_text: string;
  height: number;
  paper_length: number;
  font_scale: number;
  speed: number;
  volume: number;
}

export function defaultLabelPrinter(): LabelPrinterConfig {
  return {
    style: "mono",
    print_gift: true,
    print_follow: true,
    print_chat: false,
    show_avatar: true,
    big_gift_receipt: false,
    sound: true,
    gift_size: "auto",
    stamp_text: "",
    height: 720,
    paper_length: 555,
    font_scale: 100,
    speed: 100,
    volume: 35,
  };
}

/// A number, or a text that is a decimal number with an optional exponent
/// once trimmed of spaces and control characters; else null.
export function readNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  // eslint-disable-next-line no-control-regex
  const t = value.replace(/^[\s\x00-\x1f\x7f]+|[\s\x00-\x1f\x7f]+$/g, "");
  return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t) ? Number(t) : null;
}

const whole = (v: unknown, low: number, high: number, fallback: number) => {
  const n = readNumber(v);
  return n === null ? fallback : clamp(Math.round(n), low, high);
};

/// Control characters become spaces; at most 16 code points.
export function stampText(value: unknown): string {
  if (typeof value !== "string") return "";
  // eslint-disable-next-line no-control-regex
  return [...value.replace(/[\x00-\x1f\x7f]/g, " ")].slice(0, STAMP_LENGTH).join("");
}

export const maxPaperLength = (height: number) => Math.min(1760, height - PAPER_MARGIN);

export function normaliseLabelPrinter(value: unknown): LabelPrinterConfig {
  const d = defaultLabelPrinter();
  if (!isRecord(value)) return d;
  const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
  const height = whole(value.height, 360, 1920, d.height);
  return {
    style: value.style === "color" ? "color" : "mono",
    print_gift: bool(value.print_gift, d.print_gift),
    print_follow: bool(value.print_follow, d.print_follow),
    print_chat: bool(value.print_chat, d.print_chat),
    show_avatar: bool(value.show_avatar, d.show_avatar),
    big_gift_receipt: bool(value.big_gift_receipt, d.big_gift_receipt),
    sound: bool(value.sound, d.sound),
    gift_size: value.gift_size === "small" || value.gift_size === "large" ? value.gift_size : "auto",
    stamp_text: stampText(value.stamp_text),
    height,
    paper_length: whole(value.paper_length, 180, maxPaperLength(height), Math.min(d.paper_length, maxPaperLength(height))),
    font_scale: whole(value.font_scale, 80, 120, d.font_scale),
    speed: whole(value.speed, 40, 240, d.speed),
    volume: whole(value.volume, 0, 100, d.volume),
  };
}

/// A new widget height: the paper stays at its maximum when it was there,
/// else it is capped at the new maximum.
export function withHeight(c: LabelPrinterConfig, value: unknown, atMaximum = false): LabelPrinterConfig {
  const height = whole(value, 360, 1920, c.height);
  const wasMax = atMaximum || c.paper_length >= maxPaperLength(c.height);
  const max = maxPaperLength(height);
  return { ...c, height, paper_length: wasMax ? max : Math.min(c.paper_length, max) };
}

export function labelPrinterBody(c: LabelPrinterConfig, uniqueId: string) {
  return withUniqueId({
    style: c.style,
    printGift: c.print_gift,
    printFollow: c.print_follow,
    printChat: c.print_chat,
    showAvatar: c.show_avatar,
    giftSize: c.gift_size,
    bigGiftReceipt: c.big_gift_receipt,
    stampText: c.stamp_text,
    height: c.height,
    paperLength: c.paper_length,
    fontScale: c.font_scale,
    speed: c.speed,
    sound: c.sound,
    volume: c.volume,
  }, uniqueId);
}

/// What a small and a big gift print as, for the summary line.
export function effectSummary(c: LabelPrinterConfig): { small: "large" | "label"; big: "receipt" | "label" | "large" } {
  return {
    small: c.gift_size === "large" ? "large" : "label",
    big: c.big_gift_receipt ? "receipt" : c.gift_size === "small" ? "label" : "large",
  };
}

// ---- labels

export type LabelKind = "feed" | "gift" | "follow" | "chat";
export interface LabelInput {
  kind: LabelKind;
  name?: string;
  avatar?: string;
  hue?: number;
  giftName?: string;
  giftIcon?: string;
  count?: number;
  diamonds?: number;
  text?: string;
}
export type LabelLayout = "feed" | "smallGift" | "largeGift" | "receipt" | "follow" | "chat";
export interface Label extends LabelInput {
  layout: LabelLayout;
  height: number;
  lines: string[];
  /// Where it starts on the strip, from the strip's first printed pixel.
  offset: number;
}

export function giftLayout(c: LabelPrinterConfig, diamonds: number): LabelLayout {
  if (c.big_gift_receipt && diamonds > BIG_GIFT_DIAMONDS) return "receipt";
  if (c.gift_size === "large" || (c.gift_size === "auto" && diamonds > BIG_GIFT_DIAMONDS)) return "largeGift";
  return "smallGift";
}

/// Words wrapped to `width` by a measure, at spaces where possible.
export function wrapText(text: string, width: number, measure: (s: string) => number): string[] {
  const lines: string[] = [];
  let line = "";
  const push = () => {
    lines.push(line.trimEnd());
    line = "";
  };
  for (const token of text.split(/(\s+)/)) {
    if (!token) continue;
    if (measure(line + token) <= width) {
      line += token;
      continue;
    }
    if (/^\s+$/.test(token)) {
      push();
      continue;
    }
    if (line.trim() !== "") push();
    if (measure(token) <= width) {
      line = token;
      continue;
    }
    // A word wider than the line breaks between characters.
    for (const ch of token) {
      if (line !== "" && measure(line + ch) > width) push();
      line += ch;
    }
  }
  if (line.trim() !== "") lines.push(line.trimEnd());
  return lines.length ? lines : [""];
}

/// The label's height on the paper.
export function labelHeight(layout: LabelLayout, c: LabelPrinterConfig, lines: number): number {
  switch (layout) {
    case "feed":
      return 75;
    case "smallGift":
      return 100;
    case "largeGift":
      return 330;
    case "receipt":
      return Math.min(440, Math.min(c.paper_length, c.height - PAPER_MARGIN) - 12);
    case "follow":
      return 42;
    case "chat":
      return 46 + (29 * lines * c.font_scale) / 100;
  }
}

/// The labels waiting and printed, and the paper's advance: one label prints
/// at a time at `speed` × 1.5 px a second; a short feed follows the last.
export class PrintQueue {
  readonly waiting: Label[] = [];
  readonly printed: Label[] = [];
  /// Pixels printed of the strip, since it was last trimmed.
  stripEnd = 0;
  /// How far the paper has come out, the printing label's part included.
  fed = 0;
  paused = false;
  private current: Label | null = null;
  private left = 0;
  private trailing = 0;

  constructor(
    public config: LabelPrinterConfig,
    private readonly measure: (s: string) => number = (s) => s.length * 14,
  ) {}

  get printing(): boolean {
    return !this.paused && (this.current !== null || this.waiting.length > 0 || this.trailing > 0);
  }
  get pending(): number {
    return this.waiting.length + (this.current ? 1 : 0);
  }
  get active(): Label | null {
    return this.current;
  }
  /// The strip position at the printer's slot: how far printing has come.
  get frontier(): number {
    return this.stripEnd - this.left;
  }
  /// Whether the paper is in its trailing feed after the last label.
  get feeding(): boolean {
    return !this.paused && this.current === null && this.waiting.length === 0 && this.trailing > 0;
  }

  /// Queues a label; false when 200 already wait (it is dropped).
  add(input: LabelInput): boolean {
    if (this.waiting.length >= MAX_QUEUE) return false;
    const layout: LabelLayout = input.kind === "gift" ? giftLayout(this.config, input.diamonds ?? 0) : input.kind === "chat" ? "chat" : input.kind;
    const lines = layout === "chat" ? wrapText(input.text ?? "", 396, (s) => (this.measure(s) * this.config.font_scale) / 100) : [];
    this.waiting.push({ ...input, layout, lines, height: labelHeight(layout, this.config, lines.length), offset: 0 });
    return true;
  }

  clearPaper(): void {
    this.printed.length = 0;
    this.waiting.length = 0;
    this.current = null;
    this.stripEnd = 0;
    this.fed = 0;
    this.left = 0;
    this.trailing = 0;
  }

  private begin(label: Label): void {
    // The strip keeps its last 2200 px before it would pass 4096.
    if (this.stripEnd + label.height + 24 > STRIP_MAX) {
      const cut = this.stripEnd - STRIP_KEEP;
      for (const l of this.printed) l.offset -= cut;
      let drop = 0;
      while (drop < this.printed.length && this.printed[drop].offset + this.printed[drop].height <= 0) ++drop;
      this.printed.splice(0, drop);
      this.stripEnd -= cut;
    }
    label.offset = this.stripEnd;
    this.stripEnd += label.height;
    this.current = label;
    this.left = label.height;
  }

  /// Moves the paper on by `dt` seconds (at most 50 ms at once); answers the
  /// pixels fed.
  step(dt: number): number {
    if (this.paused) return 0;
    let budget = (Math.min(0.05, Math.max(0, dt)) * this.config.speed * 1.5);
    let moved = 0;
    while (budget > 0) {
      if (!this.current) {
        const next = this.waiting.shift();
        if (next) {
          this.begin(next);
        } else if (this.trailing > 0) {
          const take = Math.min(budget, this.trailing);
          this.trailing -= take;
          budget -= take;
          moved += take;
          this.stripEnd += take;
          continue;
        } else {
          break;
        }
      }
      const take = Math.min(budget, this.left);
      this.left -= take;
      budget -= take;
      moved += take;
      if (this.left <= 0 && this.current) {
        this.printed.push(this.current);
        this.current = null;
        if (this.waiting.length === 0) this.trailing = TRAILING_FEED;
      }
    }
    this.fed += moved;
    return moved;
  }
}

export const DEMO_NAMES = ["luna.mei", "Kai", "Momo Chen", "jason_lee", "Aria"];
export const DEMO_HUES = [265, 340, 190, 35, 145];

/// The kinds a batch of `count` test labels cycles through: the enabled
/// contents in turn, every third gift a big one.
export function batchKinds(c: LabelPrinterConfig, count: number): ("smallGift" | "bigGift" | "follow" | "chat")[] {
  const kinds: ("gift" | "follow" | "chat")[] = [];
  if (c.print_gift) kinds.push("gift");
  if (c.print_follow) kinds.push("follow");
  if (c.print_chat) kinds.push("chat");
  if (kinds.length === 0) return [];
  const out: ("smallGift" | "bigGift" | "follow" | "chat")[] = [];
  let gifts = 0;
  for (let i = 0; i < count; ++i) {
    const k = kinds[i % kinds.length];
    if (k === "gift") out.push(++gifts % 3 === 0 ? "bigGift" : "smallGift");
    else out.push(k);
  }
  return out;
}
