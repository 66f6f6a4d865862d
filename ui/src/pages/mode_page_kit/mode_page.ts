// What every mode page shares: the preset it shows, the lock while its round
// runs, the working copy's name, the save pipeline, creating and deleting
// presets and changing the preset's anchors. A page supplies its record's
// rules through `ModePageParts` and offers `ModeConfigPage` to the frame.
import { computed, nextTick, onBeforeUnmount, ref, watch, type ComputedRef, type Ref } from "vue";
import { callGroup } from "../../api/native";
import {
  addPresetAnchor,
  addPresetAnchors,
  clearPresetAnchors,
  createPreset,
  deletePreset,
  removePresetAnchor,
  updatePreset,
} from "../../api/presets";
import type { RuntimeSnapshot } from "../../bridge/runtime_snapshot";
import type { Envelope } from "../../api/client";
import type { StoredModeConfig } from "../../domain/mode_configs";
import { t } from "../../i18n";
import { useAppStore } from "../../stores/app";
import { useToasts } from "../../stores/toasts";
import { presetFromVendor } from "../mode_configs/mode_defaults";
import {
  CONFIG_KEYS,
  MAX_PRESET_ANCHORS,
  MAX_PRESET_NAME,
  gameConfigBody,
  mergedAnchors,
  newPresetName,
  vendorMode,
  type GameMode,
  type LibraryAnchor,
  type PresetRecord,
} from "../../domain/preset_record";
import { createSavePipeline, type SaveRun, type SaveState } from "./save_pipeline";
import { syncRuntime } from "./runtime_sync";
import { sessionCleanup } from "./session_cleanup";

export interface HeaderControl {
  key: string;
  value: string;
  options: { value: string; label: string }[];
  disabled: boolean;
  onChange: (value: string) => void;
}

/// What a mode page offers the preset page.
export interface ModeConfigPage {
  handleConfigAdd(): Promise<void>;
  handleConfigRemove(presetId: string): Promise<void>;
  handlePresetNameUpdate(name: string): void;
  headerControls: HeaderControl[];
  configLocked: boolean;
  saveState: SaveState;
  savedAt: number | null;
  retrySave(): Promise<void>;
  flushPendingAutoSave(): Promise<void>;
}

export interface ModePageParts {
  mode: GameMode;
  newConfig(): StoredModeConfig;
  /// Rebuilds the working copy from the preset (null: none shown).
  load(preset: PresetRecord | null): void;
  /// The working copy's configuration part of the signature.
  signaturePart(): unknown;
  /// Null when the working copy may be saved; else the refusal is shown by
  /// the page and nothing is sent.
  validate?(): string | null;
  /// An invalid working copy is still saved on time; that save fails
  /// without sending (the indicator says so) instead of waiting unscheduled.
  saveInvalid?: boolean;
  /// Null when the settings a round leaves editable may be saved.
  validateReduced?(): string | null;
  fullConfig(): StoredModeConfig;
  reducedConfig(preset: PresetRecord): StoredModeConfig;
  usesTargetGifts: boolean;
  /// The target gifts a full save sends, when the page derives them from
  /// its record; else the stored ones are sent back.
  targetGifts?(preset: PresetRecord): unknown[];
  /// The full save refuses without a current room (the default).
  fullNeedsRoom?: boolean;
  reducedNeedsRoom: boolean;
  reloadOnLock: boolean;
  modeSettings(preset: PresetRecord): unknown;
  /// The settings the runtime is brought in step with after the preset's
  /// anchors changed; without it nothing is sent.
  anchorModeSettings?(preset: PresetRecord): unknown;
  /// The tip when "add all" finds no anchor to add.
  noAnchorsToAddKey?: string;
  /// The preset the working copy was loaded for, when the copy is shared
  /// with another part of the interface that may load it for another one.
  workingPresetId?(): string | null;
}

export function useModePage(page: ModePageParts) {
  const store = useAppStore();
  const toasts = useToasts();
  const caller = () => ({ language: store.settings.language });
  const tip = (text: string) => toasts.show("tip", t("tip"), text);
  const fail = (text: string) => toasts.show("error", t("error"), text);

  const presetsOfMode = computed(() => (store.presets as PresetRecord[]).filter((p) => p?.mode === page.mode));
  const preset: ComputedRef<PresetRecord | null> = computed(() => {
    const room = store.currentRoom;
    if (!room) return null;
    const selected = store.presetSelections[room.id]?.[page.mode];
    return presetsOfMode.value.find((p) => p.id === selected) ?? presetsOfMode.value[0] ?? null;
  });
  const anchors = computed(() => mergedAnchors(preset.value, store.userAnchors as LibraryAnchor[]));
  const locked = computed(() => {
    const snap = store.runtimeSnapshot;
    return Boolean(
      preset.value && snap && snap.mode === page.mode && String(snap.configId) === preset.value.id &&
        (snap.roundStatus === "running" || snap.roundStatus === "paused"),
    );
  });
  const name = ref("");
  const roomTiktokId = () => (store.currentRoom?.tiktokId ?? "").trim();

  const signature = computed(() =>
    preset.value ? JSON.stringify({ presetId: preset.value.id, name: name.value.trim(), config: page.signaturePart() }) : "",
  );

  // The vendor's record replaces the container's; the current preset (the
  // deck's) is refreshed only when it is this one, so a save that settles
  // after the host moved on never takes the deck back to it.
  function replacePreset(record: unknown): PresetRecord {
    const mapped = presetFromVendor(record);
    const wasCurrent = store.currentPreset?.id === mapped.id;
    store.presets = (store.presets as PresetRecord[]).map((p) => (p.id === mapped.id ? mapped : p));
    if (wasCurrent) store.makePresetCurrent(mapped);
    return mapped;
  }

  // The stored preset comes back into the working copy (the vendor's ids and
  // normalised values), unless the host typed on meanwhile.
  async function afterUpdate(answer: Envelope, run: SaveRun) {
    run.updated();
    const saved = replacePreset(answer.data);
    await pipeline.adopt(
      run,
      () => {
        name.value = saved.name;
        page.load(saved);
      },
      () => nextTick(),
    );
    await syncRuntime(store, saved, page.modeSettings(saved), fail);
  }

  async function fullSave(run: SaveRun) {
    const current = preset.value;
    if (!current || current.id !== run.presetId || locked.value) return;
    if (page.fullNeedsRoom !== false && !roomTiktokId()) {
      tip(t("selectRoomFirst"));
      return;
    }
    if (page.validate?.()) return;
    const body: Record<string, unknown> = { name: name.value.trim() || current.name, [CONFIG_KEYS[page.mode]]: page.fullConfig() };
    if (page.usesTargetGifts) body.targetGifts = page.targetGifts?.(current) ?? current.targetGifts?.targetGifts ?? [];
    const answer = await updatePreset(caller(), current.id, body);
    if (!answer.success || !answer.data) {
      fail(answer.error || t("saveConfigFailed"));
      return;
    }
    await afterUpdate(answer, run);
  }

  async function reducedSave(run: SaveRun) {
    const current = preset.value;
    if (!current || current.id !== run.presetId || page.validateReduced?.()) return;
    if (page.reducedNeedsRoom && !roomTiktokId()) {
      tip(t("selectRoomFirst"));
      return;
    }
    const body = { name: current.name, [CONFIG_KEYS[page.mode]]: page.reducedConfig(current) };
    const answer = await updatePreset(caller(), current.id, body);
    if (!answer.success || !answer.data) {
      fail(answer.error || t("saveConfigFailed"));
      return;
    }
    await afterUpdate(answer, run);
  }

  const pipeline = createSavePipeline({
    signature: () => signature.value,
    presetId: () => preset.value?.id ?? null,
    locked: () => locked.value,
    canSchedule: () => page.saveInvalid === true || !page.validate?.(),
    save: async (kind, run) => {
      try {
        await (kind === "full" ? fullSave(run) : reducedSave(run));
      } catch (error) {
        fail(t("saveConfigFailed"));
        throw error;
      }
    },
    stale: () => Boolean(page.workingPresetId && preset.value && page.workingPresetId() !== preset.value.id),
    reload: () => void load(true),
    saved: (presetId) => {
      window.dispatchEvent(new CustomEvent("zelto:config-saved", { detail: { presetId } }));
      void Promise.resolve(callGroup("widget", "notifyPreview", { type: "config-saved", presetId })).catch(() => {});
    },
  });

  function load(samePreset = false) {
    return pipeline.load(
      () => {
        name.value = preset.value?.name ?? "";
        page.load(preset.value);
      },
      () => nextTick(),
      samePreset,
    );
  }
  watch(() => preset.value?.id, () => void load(), { immediate: true });
  watch(locked, (now, before) => {
    if (now && !before && page.reloadOnLock) void load(true);
  });
  watch(signature, () => pipeline.changed());
  onBeforeUnmount(() => void pipeline.unmountFlush());

  async function handleConfigAdd() {
    const room = store.currentRoom;
    if (!room || !roomTiktokId()) {
      tip(t("selectRoomFirst"));
      return;
    }
    const presetName = newPresetName(t("configPrefix"), store.presets as PresetRecord[], page.mode);
    const answer = await createPreset(caller(), roomTiktokId(), {
      name: presetName,
      gameMode: vendorMode(page.mode),
      gameConfig: gameConfigBody(page.mode, page.newConfig()),
      tiktokUniqueId: room.tiktokUniqueId || room.tiktokId,
    });
    if (!answer.success || !answer.data) {
      fail(answer.error || t("createConfigFailed"));
      return;
    }
    const created = presetFromVendor(answer.data);
    store.presets = [...(store.presets as PresetRecord[]), created];
    store.selectPresetForMode(page.mode, created);
    toasts.show("success", t("success"), t("configCreated", { name: created.name }));
  }

  function selectForMode(next: PresetRecord | null) {
    const roomId = store.currentRoom?.id;
    if (next) {
      store.selectPresetForMode(page.mode, next);
      return;
    }
    if (roomId) {
      const selections = { ...(store.presetSelections[roomId] ?? {}) };
      delete selections[page.mode];
      store.presetSelections = { ...store.presetSelections, [roomId]: selections };
    }
    if (store.currentPreset?.mode === page.mode) store.makePresetCurrent(null);
  }

  async function handleConfigRemove(presetId: string) {
    const target = presetsOfMode.value.find((p) => p.id === presetId);
    if (!target) return;
    const isCurrent = preset.value?.id === presetId;
    if (isCurrent) pipeline.cancelTimer();
    const refused = (text?: string) => {
      fail(text || t("deleteConfigFailed"));
      if (isCurrent) pipeline.changed();
    };
    try {
      await sessionCleanup(store, presetId);
      const answer = await deletePreset(caller(), presetId);
      if (!answer.success) return refused(answer.error);
    } catch {
      return refused();
    }
    const list = presetsOfMode.value;
    const at = list.findIndex((p) => p.id === presetId);
    store.presets = (store.presets as PresetRecord[]).filter((p) => p.id !== presetId);
    if (isCurrent) selectForMode(at > 0 ? list[at - 1] : list[1] ?? null);
    toasts.show("success", t("success"), t("configDeleted", { name: target.name }));
  }

  async function selectPreset(presetId: string) {
    const next = presetsOfMode.value.find((p) => p.id === presetId);
    if (!next || next.id === preset.value?.id) return;
    await pipeline.flushPendingAutoSave();
    store.selectPresetForMode(page.mode, next);
  }

  function handlePresetNameUpdate(value: string) {
    name.value = [...value].slice(0, MAX_PRESET_NAME).join("");
  }

  // Preset anchors: ignored while locked or without a preset.
  const applyingToAll = ref(false);
  const clearingAll = ref(false);

  async function anchorChange(run: (id: string) => Promise<Envelope>, failKey: string, failParams?: Record<string, unknown>) {
    const current = preset.value;
    if (!current || locked.value) return null;
    const answer = await run(current.id);
    if (!answer.success || !answer.data) {
      fail(answer.error || t(failKey, failParams));
      return null;
    }
    const saved = replacePreset(answer.data);
    store.selectPresetForMode(page.mode, saved);
    // A runtime left out of step makes the change count as failed (no
    // success toast); the synchronisation shows its own.
    if (page.anchorModeSettings && !(await syncRuntime(store, saved, page.anchorModeSettings(saved), fail))) return null;
    return saved;
  }

  async function addAnchor(anchorId: string) {
    const current = preset.value;
    if (!current || locked.value) return;
    if (current.anchors.length >= MAX_PRESET_ANCHORS) {
      fail(t("maxAnchorLimit", { count: MAX_PRESET_ANCHORS }));
      return;
    }
    const lib = (store.userAnchors as LibraryAnchor[]).find((a) => String(a.id) === anchorId);
    await anchorChange((id) => addPresetAnchor(caller(), id, anchorId, current.anchors.length), "addAnchorFailed", { name: lib?.name ?? "" });
  }

  async function removeAnchor(anchorId: string) {
    await anchorChange((id) => removePresetAnchor(caller(), id, anchorId), "saveConfigFailed");
  }

  async function clearAnchors() {
    if (clearingAll.value || !preset.value?.anchors.length) return;
    clearingAll.value = true;
    try {
      if (await anchorChange((id) => clearPresetAnchors(caller(), id), "clearAnchorsFailed"))
        toasts.show("success", t("success"), t("anchorsCleared"));
    } finally {
      clearingAll.value = false;
    }
  }

  async function addAllAnchors() {
    const current = preset.value;
    if (applyingToAll.value || !current || locked.value) return;
    const inPreset = new Set(current.anchors.map((a) => a.id));
    const room = MAX_PRESET_ANCHORS - current.anchors.length;
    const missing = (store.userAnchors as LibraryAnchor[]).filter((a) => !inPreset.has(String(a.id))).slice(0, Math.max(0, room));
    if (missing.length === 0) {
      tip(t(page.noAnchorsToAddKey ?? "noAnchorsToAdd"));
      return;
    }
    applyingToAll.value = true;
    try {
      const ids = missing.map((a) => String(a.id));
      if (await anchorChange((id) => addPresetAnchors(caller(), id, ids), "addAnchorFailed", { name: missing[0].name }))
        toasts.show("success", t("success"), t("anchorsAdded", { count: ids.length }));
    } finally {
      applyingToAll.value = false;
    }
  }

  return {
    store,
    toasts,
    preset,
    presetsOfMode,
    anchors,
    locked,
    name,
    pipeline,
    applyingToAll,
    clearingAll,
    handleConfigAdd,
    handleConfigRemove,
    handlePresetNameUpdate,
    selectPreset,
    addAnchor,
    removeAnchor,
    clearAnchors,
    addAllAnchors,
    tip,
    fail,
  };
}

/// The page's contract object for `defineExpose`, kept up to date.
export function exposeModePage(
  page: ReturnType<typeof useModePage>,
  headerControls: ComputedRef<HeaderControl[]> | Ref<HeaderControl[]>,
): ModeConfigPage {
  return {
    handleConfigAdd: page.handleConfigAdd,
    handleConfigRemove: page.handleConfigRemove,
    handlePresetNameUpdate: page.handlePresetNameUpdate,
    get headerControls() {
      return headerControls.value;
    },
    get configLocked() {
      return page.locked.value;
    },
    get saveState() {
      return page.pipeline.state.value;
    },
    get savedAt() {
      return page.pipeline.savedAt.value;
    },
    retrySave: page.pipeline.retrySave,
    flushPendingAutoSave: page.pipeline.flushPendingAutoSave,
  };
}
