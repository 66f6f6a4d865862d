// A panel's view state (selected anchor, tabs, order, search text) kept per
// session in local storage, so that a reload mid-session shows the panel as
// the host left it.
import { onScopeDispose, watch, type Ref } from "vue";
import { OPERATION_CACHE_PREFIX } from "../../../api/account_session";
import { realTimers, type Timers } from "./timers";

export const PANEL_CACHE_VERSION = 1;
export const PANEL_CACHE_WRITE_DELAY_MS = 750;
export const PANEL_CACHE_MAX_AGE_MS = 7 * 24 * 60 * 60 * 1000;

/// How each cached field is read back: one id or text, a list of ids, or a
/// switch.
const FIELD_KINDS = {
  selectedAnchorId: "text",
  eliminatedAnchorIds: "list",
  expandedRoundId: "text",
  anchorOrderIds: "list",
  activeDataTab: "text",
  roundDetailTab: "text",
  searchKeyword: "text",
  selectedRoundKey: "text",
  activeTab: "text",
  giftFilter: "text",
  selectedGiftId: "text",
  previewDisplayPage: "text",
  selectedDefenderId: "text",
  selectedAttackerId: "text",
  waitingOrderIds: "list",
  isManualRosterSet: "flag",
  isManualActiveRosterSet: "flag",
  revivePanelOpen: "flag",
  selectedActiveAnchorIds: "list",
} as const;

export type ViewField = keyof typeof FIELD_KINDS;
const ANCHOR_FIELDS = new Set<ViewField>([
  "selectedAnchorId",
  "eliminatedAnchorIds",
  "anchorOrderIds",
  "selectedDefenderId",
  "selectedAttackerId",
  "waitingOrderIds",
  "selectedActiveAnchorIds",
]);

/// The fields each mode's panel keeps.
export const VIEW_FIELDS = {
  free: ["selectedAnchorId", "eliminatedAnchorIds", "expandedRoundId", "anchorOrderIds", "activeDataTab", "roundDetailTab", "searchKeyword"],
  solo: ["activeDataTab", "roundDetailTab", "selectedAnchorId", "selectedRoundKey", "searchKeyword", "anchorOrderIds"],
  sticker: ["activeTab", "giftFilter", "searchKeyword", "selectedGiftId", "previewDisplayPage"],
  pk: ["selectedDefenderId", "selectedAttackerId", "waitingOrderIds", "isManualRosterSet", "isManualActiveRosterSet", "revivePanelOpen"],
  multi_pk: ["activeDataTab", "roundDetailTab", "selectedRoundKey", "searchKeyword", "selectedActiveAnchorIds", "waitingOrderIds"],
} as const satisfies Record<string, readonly ViewField[]>;

export type ViewMode = keyof typeof VIEW_FIELDS;

export interface ViewScope {
  mode: ViewMode;
  userId: unknown;
  roomId: unknown;
  presetId: unknown;
  sessionId: unknown;
  sessionEnded?: boolean;
}

const part = (v: unknown) => (v === undefined || v === null ? "" : String(v).trim());

/// The storage key of a panel's view, or null unless every id is known and
/// the session is still open.
export function panelCacheKey(scope: ViewScope): string | null {
  const ids = [scope.userId, scope.roomId, scope.presetId, scope.sessionId].map(part);
  if (scope.sessionEnded || ids.some((id) => id === "")) return null;
  return [OPERATION_CACHE_PREFIX, scope.mode, ...ids.map(encodeURIComponent)].join(":");
}

/// The `ui` record of a stored entry when it is current; an expired, foreign
/// or unreadable entry is removed.
export function readPanelCache(storage: Storage, key: string, now: number): Record<string, unknown> | null {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  const ui = currentEntry(text, now);
  if (!ui) {
    try {
      storage.removeItem(key);
    } catch {
      // Nothing more to do with storage that refuses.
    }
  }
  return ui;
}

function currentEntry(text: string, now: number): Record<string, unknown> | null {
  // Untyped: the stored JSON before the version and age checks below.
  let entry: any;
  try {
    entry = JSON.parse(text);
  } catch {
    return null;
  }
  if (!entry || typeof entry !== "object" || entry.version !== PANEL_CACHE_VERSION) return null;
  const savedAt = Number(entry.savedAt);
  if (!Number.isFinite(savedAt) || now - savedAt > PANEL_CACHE_MAX_AGE_MS) return null;
  const ui = entry.payload?.ui;
  return ui && typeof ui === "object" && !Array.isArray(ui) ? ui : null;
}

export function writePanelCache(storage: Storage, key: string, ui: Record<string, unknown>, now: number) {
  try {
    storage.setItem(key, JSON.stringify({ version: PANEL_CACHE_VERSION, savedAt: now, payload: { ui } }));
  } catch {
    // A full or refused storage keeps the view in memory only.
  }
}

/// Removes every panel cache that has expired, is of another version or
/// cannot be read (at the layout's start).
export function sweepPanelCaches(storage: Storage | undefined, now: number) {
  if (!storage) return;
  try {
    const keys: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key && key.startsWith(OPERATION_CACHE_PREFIX + ":")) keys.push(key);
    }
    for (const key of keys) readPanelCache(storage, key, now);
  } catch {
    // Storage that cannot be listed is left alone.
  }
}

/// A cached value in the shape of its field, else undefined (ignored).
export function cachedValue(field: ViewField, value: unknown): string | null | string[] | boolean | undefined {
  if (FIELD_KINDS[field] === "flag") return typeof value === "boolean" ? value : undefined;
  if (FIELD_KINDS[field] === "list")
    return Array.isArray(value) && value.every((v) => typeof v === "string") ? [...value] : undefined;
  return value === null || typeof value === "string" ? value : undefined;
}

export interface ViewCacheOptions {
  scope: () => ViewScope | null;
  /// The panel's state for each field it keeps.
  // Untyped: each field keeps its own panel state; the cache writes back what it read.
  fields: Partial<Record<ViewField, Ref<any>>>;
  /// The preset's anchors: a restored anchor id that is not among them is dropped.
  anchorIds?: () => string[];
  /// After a restore, with the record read (null when none was kept).
  restored?: (ui: Record<string, unknown> | null) => void;
  storage?: Storage;
  now?: () => number;
  timers?: Timers;
}

/// Restores the panel's view once per session id and writes it back 750 ms
/// after the last change; a pending write is flushed when the panel closes,
/// the session changes or the page goes.
export function usePanelViewCache(options: ViewCacheOptions) {
  const storage = options.storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
  const now = options.now ?? Date.now;
  const timers = options.timers ?? realTimers;
  const restored = new Set<string>();
  let pending: { key: string; timer: unknown } | null = null;
  let key: string | null = null;
  const kept = () => {
    const scope = options.scope();
    return scope ? (VIEW_FIELDS[scope.mode] as readonly ViewField[]).filter((f) => options.fields[f]) : [];
  };

  const snapshot = () => Object.fromEntries(kept().map((f) => [f, options.fields[f]!.value]));
  function flush() {
    if (!pending) return;
    const { key: target, timer } = pending;
    pending = null;
    timers.clearTimeout(timer);
    if (storage) writePanelCache(storage, target, snapshot(), now());
  }
  function schedule() {
    if (!key || !storage) return;
    if (pending && pending.key !== key) flush();
    if (pending) timers.clearTimeout(pending.timer);
    pending = { key, timer: timers.setTimeout(flush, PANEL_CACHE_WRITE_DELAY_MS) };
  }

  watch(
    [
      () => {
        const scope = options.scope();
        return scope ? panelCacheKey(scope) : null;
      },
      () => part(options.scope()?.sessionId),
    ],
    ([nextKey, session]) => {
      flush();
      key = nextKey;
      if (!key || !storage || restored.has(session)) return;
      restored.add(session);
      const ui = readPanelCache(storage, key, now());
      const known = options.anchorIds ? new Set(options.anchorIds()) : null;
      for (const field of kept()) {
        let value = ui ? cachedValue(field, ui[field]) : undefined;
        if (known && ANCHOR_FIELDS.has(field) && value !== undefined)
          value = Array.isArray(value)
            ? value.filter((id) => known.has(id))
            : typeof value === "string" && !known.has(value)
              ? undefined
              : value;
        if (value !== undefined) options.fields[field]!.value = value;
      }
      options.restored?.(ui);
      if (!ui) schedule();
    },
    { immediate: true },
  );
  watch(() => kept().map((f) => options.fields[f]!.value), schedule, { deep: true });

  const onPageHide = () => flush();
  if (typeof window !== "undefined") window.addEventListener("pagehide", onPageHide);
  onScopeDispose(() => {
    if (typeof window !== "undefined") window.removeEventListener("pagehide", onPageHide);
    flush();
  });
  return { flush };
}
