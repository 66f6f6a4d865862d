// The free mode's working record, one for the configuration page and the
// operation deck: the preset it was filled from, the configuration being
// edited, the preset's merged anchors and the deck's anchor choice.
import { defineStore } from "pinia";
import { ref, shallowRef, watch, type Ref } from "vue";
import { activeTabToTab } from "../../stores/tabs";
import { useAppStore } from "../../stores/app";
import { configTexts } from "../mode_configs/mode_defaults";
import { mergedAnchors, type LibraryAnchor, type PresetAnchor, type PresetRecord } from "../../domain/preset_record";
import { pendingPresetSaves } from "../mode_page_kit/save_pipeline";
import { loadFreeConfig, type ConfigTexts, type FreeWorking } from "../mode_configs/free_config";

export interface FreeModeRecord {
  presetId: string | null;
  working: FreeWorking;
  anchors: PresetAnchor[];
  selectedAnchorId: string | null;
  eliminatedAnchorIds: string[];
  expandedRoundId: string | null;
}

export interface FreeSnapshotPart {
  activeAnchorId?: unknown;
  free?: { selectedAnchorId?: unknown; eliminatedAnchorIds?: unknown };
}

export interface FreeFill {
  preset: { id: string; config?: unknown };
  /// The preset's anchors merged with the account's.
  anchors: PresetAnchor[];
  /// The runtime snapshot, only when it plays this preset.
  snapshot: FreeSnapshotPart | null;
  texts: ConfigTexts;
  /// Keep the anchor choice when the record already holds this preset.
  preserveSelection?: boolean;
}

const idText = (v: unknown) => (typeof v === "string" && v ? v : typeof v === "number" ? String(v) : null);

/// The record filled from a preset.
export function filledFreeRecord(before: FreeModeRecord | null, fill: FreeFill): FreeModeRecord {
  const ids = fill.anchors.map((a) => String(a.id));
  const same = before?.presetId === fill.preset.id;
  const base = {
    presetId: fill.preset.id,
    working: loadFreeConfig(fill.preset.config ?? {}, fill.texts),
    anchors: fill.anchors,
    expandedRoundId: same ? before!.expandedRoundId : null,
  };
  if (same && fill.preserveSelection) {
    const selected = before!.selectedAnchorId;
    return {
      ...base,
      selectedAnchorId: selected && ids.includes(selected) ? selected : ids[0] ?? null,
      eliminatedAnchorIds: before!.eliminatedAnchorIds.filter((id) => ids.includes(id)),
    };
  }
  const snap = fill.snapshot;
  const chosen = [snap?.free?.selectedAnchorId, snap?.activeAnchorId].map(idText).find((id) => id !== null && ids.includes(id));
  const eliminated = snap?.free?.eliminatedAnchorIds;
  return {
    ...base,
    selectedAnchorId: chosen ?? ids[0] ?? null,
    eliminatedAnchorIds: Array.isArray(eliminated) ? eliminated.map(String).filter((id) => ids.includes(id)) : [],
  };
}

export const useFreeModeStore = defineStore("free-mode", () => {
  const presetId = ref<string | null>(null);
  const working = shallowRef<FreeWorking>(loadFreeConfig({}, configTexts()));
  const anchors = shallowRef<PresetAnchor[]>([]);
  const selectedAnchorId = ref<string | null>(null);
  const eliminatedAnchorIds = shallowRef<string[]>([]);
  const expandedRoundId = ref<string | null>(null);

  function record(): FreeModeRecord {
    return {
      presetId: presetId.value,
      working: working.value,
      anchors: anchors.value,
      selectedAnchorId: selectedAnchorId.value,
      eliminatedAnchorIds: eliminatedAnchorIds.value,
      expandedRoundId: expandedRoundId.value,
    };
  }

  /// Fills the record from a preset of the container.
  function fill(preset: PresetRecord, options: { preserveSelection?: boolean } = {}) {
    const app = useAppStore();
    const id = String(preset.id);
    const snap = app.runtimeSnapshot;
    const next = filledFreeRecord(record(), {
      preset: { id, config: preset.config },
      anchors: mergedAnchors(preset, app.userAnchors as LibraryAnchor[]),
      snapshot: snap && snap.mode === "free" && String(snap.configId) === id ? snap : null,
      texts: configTexts(),
      preserveSelection: options.preserveSelection,
    });
    presetId.value = next.presetId;
    working.value = next.working;
    anchors.value = next.anchors;
    selectedAnchorId.value = next.selectedAnchorId;
    eliminatedAnchorIds.value = next.eliminatedAnchorIds;
    expandedRoundId.value = next.expandedRoundId;
  }

  return { presetId, working, anchors, selectedAnchorId, eliminatedAnchorIds, expandedRoundId, fill };
});

/// The operation deck's side: its chosen anchor and eliminations go into the
/// shared record. The deck refills the record when its preset changes (on the
/// home page, or when no save of that preset is in flight) and when the home
/// page is shown for another preset; otherwise a record the configuration
/// page holds for another preset is left alone.
export function shareFreeDeckSelection(preset: { readonly value: { id?: unknown } | null | undefined }, selected: Ref<string | null>, eliminated: Ref<string[]>) {
  const free = useFreeModeStore();
  const app = useAppStore();
  const onHome = () => activeTabToTab(app.activeTab) === "home";
  watch(
    [() => preset.value?.id, onHome],
    ([id, home], before) => {
      if (id == null) return;
      const presetChanged = !before || before[0] !== id;
      const key = String(id);
      if (free.presetId === key) return;
      if (!((presetChanged && (home || !pendingPresetSaves.has(key))) || (home && !before?.[1]))) return;
      const stored = (app.presets as PresetRecord[]).find((p) => String(p?.id) === key);
      if (stored) free.fill(stored);
    },
    { immediate: true },
  );
  watch(
    [selected, eliminated, () => free.presetId],
    () => {
      if (preset.value?.id == null || free.presetId !== String(preset.value.id)) return;
      free.selectedAnchorId = selected.value;
      // The deck recomputes its list with every snapshot; only a change is taken.
      const list = eliminated.value;
      const held = free.eliminatedAnchorIds;
      if (list.length !== held.length || list.some((id, i) => id !== held[i])) free.eliminatedAnchorIds = [...list];
    },
    { immediate: true },
  );
}
