// The profile border: its configuration, the frame templates with their
// plate colours, and the avatar candidates the dialog offers.
import { isRecord, withUniqueId } from "./sub_records";

export const MAX_BORDERS = 10;
export const TEXT1_LENGTH = 32;
export const TEXT2_LENGTH = 24;
export const TEMPLATE_IDS = [
  "38", "39", "40", "41", "36", "37", "32", "33", "34", "35", "30", "31", "28", "29", "23", "24", "25", "26", "27", "21", "22",
  ...Array.from({ length: 20 }, (_, i) => String(i + 1)),
  "0",
];
export const FALLBACK_AVATAR = "avatar_border/avatar.jpg";

export interface ProfileBorderConfig {
  style: "h" | "v";
  template_id: string;
  icon_id: string;
  icon_url: string;
  text_1: string;
  text_2: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function normaliseProfileBorder(value: unknown): ProfileBorderConfig {
  const v = isRecord(value) ? value : {};
  return {
    style: v.style === "v" ? "v" : "h",
    template_id: text(v.template_id) || (typeof v.template_id === "number" ? String(v.template_id) : "1"),
    icon_id: text(v.icon_id),
    icon_url: text(v.icon_url),
    text_1: text(v.text_1),
    text_2: text(v.text_2),
  };
}

export function profileBorderBody(c: ProfileBorderConfig, uniqueId: string) {
  return withUniqueId({ style: c.style, templateId: c.template_id, iconId: c.icon_id, iconUrl: c.icon_url, text1: c.text_1, text2: c.text_2 }, uniqueId);
}

export interface PlateColours {
  background: string;
  border: string;
  text: string;
  /// Whether the template has a name-text image.
  known: boolean;
}
const PLATES: [string[], string, string, string][] = [
  [["38", "40", "41", "3", "4"], "rgba(34, 30, 37, 0.8)", "#d2e4ff", "#e3faf9"],
  [["39", "2"], "rgba(47, 0, 25, 0.8)", "#ffd5dd", "#fee5ea"],
  [["36", "29", "16", "17", "18", "0"], "rgba(59, 40, 29, 0.8)", "#ffe4da", "#ffffff"],
  [["19", "20"], "rgba(59, 40, 29, 0.8)", "#ffe4da", "#ffebc2"],
  [["21"], "rgba(59, 40, 29, 0.8)", "#4ee469", "#ffedb7"],
  [["22"], "rgba(59, 40, 29, 0.8)", "#ff827b", "#fff2ee"],
  [["37", "33", "34", "1"], "rgba(93, 0, 39, 0.6)", "#e4c1d7", "#fbeff8"],
  [["32", "9"], "rgba(39, 23, 20, 0.8)", "#ffbbbb", "#ffeef0"],
  [["35"], "rgba(53, 20, 73, 0.7)", "#ffe1fe", "#fff0b6"],
  [["7"], "rgba(53, 20, 73, 0.7)", "#ffe1fe", "#ffffb6"],
  [["30"], "rgba(0, 0, 0, 0.7)", "#fff1c5", "#ffe7bc"],
  [["31"], "rgba(103, 41, 0, 0.7)", "#ff6469", "#ffffff"],
  [["14"], "rgba(103, 41, 0, 0.7)", "#ff6469", "#ffebc2"],
  [["28", "11", "12"], "rgba(47, 20, 0, 0.7)", "#ffebc2", "#ffffb6"],
  [["10", "13"], "rgba(47, 20, 0, 0.7)", "#ffebc2", "#ffebc2"],
  [["15"], "rgba(47, 20, 0, 0.7)", "#ffebc2", "#fdf9ef"],
  [["26"], "rgba(47, 20, 0, 0.7)", "#ffd09c", "#ffdeb6"],
  [["27"], "rgba(47, 10, 0, 0.7)", "#ffa752", "#ffbd7e"],
  [["23"], "rgba(47, 0, 42, 0.7)", "#ffcdf8", "#ffe8fd"],
  [["25"], "rgba(47, 0, 42, 0.7)", "#ffcdff", "#ffe8fd"],
  [["24"], "rgba(80, 0, 10, 0.7)", "#ffaeb7", "#ffe7ea"],
  [["5"], "rgba(23, 0, 47, 0.8)", "#ffaff9", "#ffc6fa"],
  [["6"], "rgba(33, 29, 44, 0.8)", "#eff2fc", "#fdfdff"],
  [["8"], "rgba(10, 21, 41, 0.7)", "#53e1ff", "#81ffff"],
];

export function plateColours(templateId: string): PlateColours {
  for (const [ids, background, border, colour] of PLATES) if (ids.includes(templateId)) return { background, border, text: colour, known: true };
  return { background: "rgba(15, 23, 42, 0.82)", border: "rgba(148, 163, 184, 0.5)", text: "#e2e8f0", known: false };
}

export const frameImage = (id: string) => `avatar_border/${id}.png`;
export const nameTextImage = (id: string, style: "h" | "v") => `avatar_border/${id}_text_${style}.png`;

/// The name uses one line when it (or the placeholder) has at most 12 characters.
export const oneLineName = (name: string, placeholder: string) => [...(name || placeholder)].length <= 12;

export interface AvatarEntry {
  id: string;
  name: string;
  tiktokId?: string;
  uniqueId?: string;
  avatarUrl: string;
  updatedAt?: number;
  expiresAt?: number | null;
}

/// The recent entries not expired that match the search (name, TikTok id or
/// unique id, case-insensitively).
export function recommended(entries: AvatarEntry[], search: string, now: number): AvatarEntry[] {
  const q = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (typeof e.expiresAt === "number" && e.expiresAt <= now) return false;
    if (!q) return true;
    return [e.name, e.tiktokId, e.uniqueId].some((f) => (f ?? "").toLowerCase().includes(q));
  });
}

/// The history with `entry` first, one entry per id.
export function withHistory(history: AvatarEntry[], entry: AvatarEntry): AvatarEntry[] {
  return [entry, ...history.filter((e) => e.id !== entry.id)];
}

/// The configuration with an avatar applied: its id and picture, and its name
/// as the plate text when that is empty.
export function applyAvatar(c: ProfileBorderConfig, entry: AvatarEntry): ProfileBorderConfig {
  return { ...c, icon_id: entry.id, icon_url: entry.avatarUrl, text_2: c.text_2 || [...entry.name].slice(0, TEXT2_LENGTH).join("") };
}

/// The next upload id: one more than the highest number used.
export function nextUploadId(uploads: AvatarEntry[]): string {
  let high = 0;
  for (const e of uploads) {
    const m = /^upload-(\d+)$/.exec(e.id);
    if (m) high = Math.max(high, Number(m[1]));
  }
  return `upload-${high + 1}`;
}

/// A user name as the fetch takes it: trimmed, leading "@" removed, lower-cased.
export const fetchName = (value: string) => value.trim().replace(/^@+/, "").toLowerCase();
