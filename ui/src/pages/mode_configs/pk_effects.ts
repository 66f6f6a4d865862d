// The PK effect widget's catalogue (scenes shown by score ratio, dividers
// between the sides), the normalisation of a stored effect record and the
// threshold rules of the scene levels.
import { clamp, isRecord, numberOf, roundedIn } from "../../domain/sub_records";
import type { Animation, DividerRecord, EffectWidgetConfig, SceneRecord } from "../../domain/mode_configs";
export type { DividerRecord, EffectWidgetConfig, SceneRecord } from "../../domain/mode_configs";

export const EFFECT_FOLDER = "pk/effect/";
export const DIVIDER_FOLDER = "pk/divider/";
export const MAX_SCENE_THRESHOLD = 50;
export const MAX_INSET_PERCENT = 49;

interface SceneEntry {
  effectId: string;
  effectName: string;
  /// The label's key under `components.pkEffects.scene.`.
  labelKey: string;
  levelCount: 1 | 3;
  animation: Animation;
  /// The pictures the panel shows, one per level.
  previews: string[];
  /// Phase prefixes (one per level), the sprite file, or the dual pair.
  phases?: string[];
  sprite?: string;
  dual?: { breakdown: string; proud: string };
  durations: [number, number];
}

const phased = (id: string, name: string, labelKey: string, previews: string[], phases: string[], durations: [number, number]): SceneEntry => ({
  effectId: id, effectName: name, labelKey, levelCount: phases.length === 3 ? 3 : 1, animation: "phases", previews, phases, durations,
});

export const SCENES: readonly SceneEntry[] = [
  phased("frozen_cube_1", "Frozen Cube 1", "frozenCube1", ["frozen_cube_1_loop.png"], ["frozen_cube_1"], [1700, 1700]),
  phased("frozen_cube_2", "Frozen Cube 2", "frozenCube2", ["frozen_cube_2_loop.png"], ["frozen_cube_2"], [1700, 1700]),
  phased("frozen_cube_3", "Frozen Cube 3", "frozenCube3", ["frozen_cube_3_loop.png"], ["frozen_cube_3"], [1700, 1700]),
  phased("frozen_new", "Frozen Nova", "frozenNova", ["frozen_new_1_2.png", "frozen_new_2_2.png", "frozen_new_3_2.png"],
    ["frozen_new_1", "frozen_new_2", "frozen_new_3"], [1000, 1400]),
  { effectId: "frozen_man", effectName: "Frozen Portrait", labelKey: "frozenPortrait", levelCount: 1, animation: "sprite",
    previews: ["frozen_man_preview.png"], sprite: "frozen_man_new.png", durations: [1000, 1000] },
  phased("jelly", "Jelly Heart", "jellyHeart", ["jelly_preview.png"], ["jelly"], [1000, 1000]),
  phased("prison_new", "Prison", "prison", ["prison_new_1.png"], ["prison"], [700, 700]),
  phased("smoke_new", "Smoke", "smoke", ["smoke_new_1.png"], ["smoke"], [1800, 1800]),
  { effectId: "comic", effectName: "Funny Comic", labelKey: "comic", levelCount: 1, animation: "dual", previews: ["comic_preview.png"],
    dual: { breakdown: "comic_breakdown.png", proud: "comic_proud.png" }, durations: [1000, 1000] },
  phased("chain", "Chain", "chain", ["chain_loop.png"], ["chain"], [3900, 1900]),
];

/// Labels under `components.pkEffects.divider.`.
export const DIVIDERS: readonly { effectId: string; effectName: string; labelKey: string }[] = [
  { effectId: "divider_black", effectName: "Black Divider", labelKey: "black" },
  { effectId: "divider_chinese", effectName: "Chinese Style Divider", labelKey: "chineseStyle" },
  { effectId: "divider_ink_wash", effectName: "Ink Wash Divider", labelKey: "inkWash" },
  { effectId: "divider_lava", effectName: "Lava Divider", labelKey: "lava" },
  { effectId: "divider_lightning_cyan", effectName: "Cyan Lightning", labelKey: "cyanLightning" },
  { effectId: "divider_lightning_orange", effectName: "Orange Lightning", labelKey: "orangeLightning" },
  { effectId: "divider_lightning_purple", effectName: "Purple Lightning", labelKey: "purpleLightning" },
  { effectId: "divider_princess", effectName: "Princess Divider", labelKey: "princess" },
];

const THREE_LEVELS = [50, 30, 20];

/// Thresholds for a level count from stored ones: one level keeps its first
/// positive value (else 50), three levels each positive value (else 50, 30, 20).
export function adaptedThresholds(stored: unknown, levelCount: 1 | 3): number[] {
  const list = Array.isArray(stored) ? stored : [];
  const at = (i: number, fallback: number) => {
    const n = numberOf(list[i]);
    return n !== null && Math.round(n) > 0 ? Math.round(n) : fallback;
  };
  return levelCount === 1 ? [at(0, 50), 0, 0] : THREE_LEVELS.map((d, i) => at(i, d));
}

function sceneFromCatalogue(entry: SceneEntry, thresholds: number[], minScoreToShow: number): SceneRecord {
  const file = (f: string) => EFFECT_FOLDER + f;
  const phaseImages = (entry.phases ?? []).map((p) => ({ start: file(`${p}_start.png`), loop: file(`${p}_loop.png`), end: file(`${p}_end.png`) }));
  const levels =
    entry.animation === "dual" ? [file(entry.dual!.breakdown)] : entry.animation === "sprite" ? [file(entry.sprite!)] : phaseImages.map((p) => p.loop);
  return {
    effectId: entry.effectId,
    effectName: entry.effectName,
    levelCount: entry.levelCount,
    levelImages: [0, 1, 2].map((i) => levels[i] ?? ""),
    animation: entry.animation,
    phaseImages,
    spriteImage: entry.sprite ? file(entry.sprite) : "",
    dualImages: entry.dual ? { breakdown: file(entry.dual.breakdown), proud: file(entry.dual.proud) } : null,
    phaseDurations: { start: entry.durations[0], end: entry.durations[1] },
    thresholds,
    minScoreToShow,
  };
}

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function sceneEntry(effectId: string | undefined | null): SceneEntry | undefined {
  return SCENES.find((s) => s.effectId === effectId);
}

/// The catalogue scene under a new id: rebuilt, keeping the thresholds
/// (adapted to its level count) and the minimum score of `current`.
export function chosenScene(effectId: string, current: SceneRecord | null): SceneRecord | null {
  const entry = sceneEntry(effectId);
  if (!entry) return null;
  return sceneFromCatalogue(entry, adaptedThresholds(current?.thresholds, entry.levelCount), current?.minScoreToShow ?? 0);
}

export function normaliseScene(value: unknown): SceneRecord | null {
  if (value === null) return null;
  if (!isRecord(value)) return sceneFromCatalogue(SCENES[0], adaptedThresholds(undefined, SCENES[0].levelCount), 0);
  let id = trimmed(value.effectId);
  if (id === "frozen_cube") id = "frozen_cube_1";
  const name = trimmed(value.effectName);
  if (!id && !name) return null;
  const entry = SCENES.find((s) => s.effectId === id) ?? (name ? SCENES.find((s) => s.effectName === name) : undefined);
  const levelCount: 1 | 3 = entry ? entry.levelCount : value.levelCount === 1 ? 1 : 3;
  const thresholds = adaptedThresholds(value.thresholds, levelCount);
  const minScoreToShow = roundedIn(value.minScoreToShow, 0, Number.MAX_SAFE_INTEGER, 0);
  if (entry) return sceneFromCatalogue(entry, thresholds, minScoreToShow);
  const images = Array.isArray(value.levelImages) ? value.levelImages : [];
  const stored = isRecord(value.phaseDurations) ? value.phaseDurations : {};
  return {
    effectId: id,
    effectName: name,
    levelCount,
    levelImages: [0, 1, 2].map((i) => trimmed(images[i])),
    animation: value.animation === "sprite" || value.animation === "dual" ? value.animation : "phases",
    phaseImages: Array.isArray(value.phaseImages) ? value.phaseImages.filter(isRecord).map((p) => ({ start: trimmed(p.start), loop: trimmed(p.loop), end: trimmed(p.end) })) : [],
    spriteImage: trimmed(value.spriteImage),
    dualImages: isRecord(value.dualImages) ? { breakdown: trimmed(value.dualImages.breakdown), proud: trimmed(value.dualImages.proud) } : null,
    phaseDurations: { start: roundedIn(stored.start, 0, 60_000, 1000), end: roundedIn(stored.end, 0, 60_000, 1000) },
    thresholds,
    minScoreToShow,
  };
}

export function editedInset(value: unknown): number {
  return roundedIn(value, 0, MAX_INSET_PERCENT, 0);
}

function dividerFromCatalogue(entry: (typeof DIVIDERS)[number], top: number, bottom: number): DividerRecord {
  return { effectId: entry.effectId, effectName: entry.effectName, imageUrl: `${DIVIDER_FOLDER}${entry.effectId}.png`, topInsetPercent: top, bottomInsetPercent: bottom };
}

/// The catalogue divider under a new id, keeping the insets of `current`.
export function chosenDivider(effectId: string, current: DividerRecord | null): DividerRecord | null {
  const entry = DIVIDERS.find((d) => d.effectId === effectId);
  return entry ? dividerFromCatalogue(entry, current?.topInsetPercent ?? 0, current?.bottomInsetPercent ?? 0) : null;
}

export function normaliseDivider(value: unknown): DividerRecord | null {
  if (value === null) return null;
  if (!isRecord(value)) return dividerFromCatalogue(DIVIDERS[0], 0, 0);
  const id = trimmed(value.effectId);
  const name = trimmed(value.effectName);
  if (!id && !name) return null;
  const top = editedInset(value.topInsetPercent);
  const bottom = editedInset(value.bottomInsetPercent);
  const entry = DIVIDERS.find((d) => d.effectId === id) ?? (name ? DIVIDERS.find((d) => d.effectName === name) : undefined);
  if (entry) return dividerFromCatalogue(entry, top, bottom);
  return { effectId: id, effectName: name, imageUrl: trimmed(value.imageUrl), topInsetPercent: top, bottomInsetPercent: bottom };
}

export function normaliseEffectWidget(value: unknown): EffectWidgetConfig {
  const v: Record<string, unknown> = isRecord(value) ? value : {};
  return { enabled: v.enabled === true, scene: normaliseScene(v.scene), divider: normaliseDivider(v.divider) };
}

export function newEffectWidget(): EffectWidgetConfig {
  return normaliseEffectWidget({});
}

const positiveWhole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0;

/// The range a level's threshold field admits: one level 1..50; of three,
/// level 1 3..50, level 2 2..(level 1 − 1), level 3 1..(level 2 − 1), with
/// the higher levels taken as clamped to their own ranges.
export function thresholdRange(thresholds: number[], levelCount: 1 | 3, level: 0 | 1 | 2): { min: number; max: number } {
  if (levelCount === 1) return { min: 1, max: MAX_SCENE_THRESHOLD };
  const first = clamp(Number.isFinite(thresholds[0]) ? thresholds[0] : 3, 3, MAX_SCENE_THRESHOLD);
  const second = clamp(Number.isFinite(thresholds[1]) ? thresholds[1] : 2, 2, first - 1);
  return [{ min: 3, max: MAX_SCENE_THRESHOLD }, { min: 2, max: first - 1 }, { min: 1, max: second - 1 }][level];
}

export function thresholdOutOfRange(thresholds: number[], levelCount: 1 | 3, level: 0 | 1 | 2): boolean {
  const v = thresholds[level];
  const { min, max } = thresholdRange(thresholds, levelCount, level);
  return !Number.isInteger(v) || v < min || v > max;
}

/// The message key when the scene's thresholds cannot be saved, else null:
/// one level a whole number in 1..50; three levels whole numbers with
/// 50 ≥ level 1 > level 2 > level 3 > 0.
export function sceneThresholdProblem(effect: Pick<EffectWidgetConfig, "scene">): string | null {
  const scene = effect.scene;
  if (!scene) return null;
  const [a, b, c] = scene.thresholds;
  const valid = scene.levelCount === 1
    ? positiveWhole(a) && a <= MAX_SCENE_THRESHOLD
    : [a, b, c].every(positiveWhole) && a <= MAX_SCENE_THRESHOLD && a > b && b > c;
  return valid ? null : "pkSceneThresholdInvalid";
}

/// An edited threshold as typed: a fraction or a non-number (kept as not a
/// number) shows out of range at the field and refuses the save.
export function editedThreshold(value: unknown): number {
  return numberOf(value) ?? NaN;
}
