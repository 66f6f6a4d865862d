// The shared state container "app".
import { defineStore } from "pinia";
import { computed, reactive, ref, shallowRef, toRefs, watch } from "vue";
import { callGroup } from "../api/native";
import { ACCOUNT_SECRET_KEY, COLLECTOR_SECRET_KEY, accountSecret, queueSecret } from "../api/secrets";
import { bindSession } from "../api/session";
import { clearNativeUserState, handOverAccessToken } from "../api/token_handover";
import { persistFields, readPersisted, type Persister } from "./persistence";
import type { JsonObject, LiveWsStatus, RuntimeStatusRecord } from "../bridge/api_types";
import type { RuntimeSnapshot } from "../bridge/runtime_snapshot";
import type { User } from "../domain/account";
import type { StoredSession } from "../domain/session";
import type { LibraryAnchor, PresetAnchor, PresetRecord } from "../domain/preset_record";
import { acceptsSnapshot } from "./runtime_intake";
import { frameBatch } from "./frame_batch";
import { STATE_SPACING_MS, stateTaken } from "./state_frames";
import { defaultSettings, migratePersistedState, type Settings } from "./settings";

export const APP_STORAGE_KEY = "app";
export const MAX_LIVE_MESSAGES = 200;
export const MAX_RUNTIME_EVENTS = 50;
export const MAX_RECENT_ROOMS = 3;

export interface Room {
  id: string;
  tiktokId: string;
  platform?: string;
  title?: string;
  coverImage?: string;
  tiktokUniqueId?: string;
  [key: string]: unknown;
}

export type { LiveWsStatus } from "../bridge/api_types";

export const MODES = ["sticker", "pk", "free", "solo", "multi_pk"] as const;

export const PERSISTED_FIELDS = [
  "user",
  "settings",
  "currentRoom",
  "recentRooms",
  "userRooms",
  "anchors",
  "userAnchors",
  "users",
  "presets",
  "presetSelections",
  "currentPreset",
  "currentSession",
  "leaderboard",
  "widgets",
  "isMonitorOpen",
  "activeTab",
] as const;

function persistedState() {
  return {
    user: null as User | null,
    settings: defaultSettings() as Settings,
    currentRoom: null as Room | null,
    recentRooms: [] as Room[],
    userRooms: [] as Room[],
    anchors: [] as PresetAnchor[],
    userAnchors: [] as LibraryAnchor[],
    // Kept in storage for older containers; no page reads these three.
    users: [] as unknown[],
    presets: [] as PresetRecord[],
    presetSelections: {} as Record<string, Record<string, string>>,
    currentPreset: null as PresetRecord | null,
    currentSession: null as StoredSession | null,
    leaderboard: [] as unknown[],
    widgets: [] as unknown[],
    isMonitorOpen: false,
    activeTab: "settings" as string,
  };
}

let persister: Persister | null = null;

export const RUNTIME_LINKS_KEY = "ZELTOP:runtime-links:local-persisted:v1";

/// What the page's storage may hold of a field: never a token or the
/// collector authorization (those live in memory and the secret store).
export function withoutSecrets(field: string, value: unknown): unknown {
  if (field === "user" && value && typeof value === "object") {
    const { accessToken: _a, refreshToken: _r, ...rest } = value as User;
    return rest;
  }
  if (field === "settings" && value && typeof value === "object") {
    const { liveWsAuthorization: _c, ...rest } = value as Record<string, unknown>;
    return rest;
  }
  return value;
}

function holdsSecrets(stored: Record<string, unknown> | null): boolean {
  const user = stored?.user as User | null | undefined;
  const settings = stored?.settings as Record<string, unknown> | null | undefined;
  return Boolean(user?.accessToken || user?.refreshToken || settings?.liveWsAuthorization);
}

export const useAppStore = defineStore("app", () => {
  const storage = typeof localStorage === "undefined" ? undefined : localStorage;
  const state = reactive(persistedState());
  const stored = readPersisted(storage, APP_STORAGE_KEY);
  if (stored) {
    // Stored values are taken as they were written by this container.
    for (const field of PERSISTED_FIELDS) if (field in stored) (state as Record<string, unknown>)[field] = stored[field];
  }
  const migrated = migratePersistedState({ settings: state.settings, user: state.user }, storage);
  state.settings = migrated.settings;
  state.user = migrated.user;
  // An older container kept the secrets in storage: they move to the secret
  // store (the access token stays in memory) and the stored text is
  // rewritten without them.
  const secretsInStorage = holdsSecrets(stored);
  if (state.user?.refreshToken && state.user.id !== undefined && state.user.id !== null)
    void queueSecret(ACCOUNT_SECRET_KEY, accountSecret(String(state.user.id), state.user.refreshToken));
  if (state.settings.liveWsAuthorization) void queueSecret(COLLECTOR_SECRET_KEY, state.settings.liveWsAuthorization);

  const enabledFeatures = ref<string[]>([]);
  const liveWs = ref<LiveWsStatus>({ status: "idle" });
  const liveWsDisconnectIntent = ref<"manual" | null>(null);
  const liveWsStaleReconnectPrompt = ref(false);
  const liveWsResolvedRoomCache = ref<Record<string, { roomId: string; expiresAt: number }>>({});
  // Live messages and the snapshot change many times a second: replaced
  // whole, never deeply reactive.
  const liveWsMessages = shallowRef<JsonObject[]>([]);
  const profileBorderAvatarCacheVersion = ref(0);
  const runtimeSnapshot = shallowRef<RuntimeSnapshot | null>(null);
  const runtimeStatus = shallowRef<RuntimeStatusRecord>({ status: "idle" });
  const uplinkStatus = shallowRef<RuntimeStatusRecord | null>(null);
  const runtimeEvents = shallowRef<JsonObject[]>([]);
  const serverTimeBase = ref<{ serverMs: number; monoMs: number } | null>(null);
  const isLoading = ref(false);
  const error = ref<string | null>(null);
  const startupNoticeKeys = ref<string[]>(migrated.notices);

  persister?.stop();
  persister = persistFields(state, {
    key: APP_STORAGE_KEY,
    fields: PERSISTED_FIELDS,
    storage,
    serialize: withoutSecrets,
    rewrite: secretsInStorage,
  });
  // The secret store follows the account's refresh token and the collector
  // authorization.
  watch(
    () => [state.user?.id, state.user?.refreshToken] as const,
    ([id, refreshToken]) => {
      if (!state.user) void queueSecret(ACCOUNT_SECRET_KEY, null);
      else if (refreshToken && id !== undefined && id !== null)
        void queueSecret(ACCOUNT_SECRET_KEY, accountSecret(String(id), refreshToken));
    },
  );
  watch(
    () => state.settings.liveWsAuthorization,
    (value) => void queueSecret(COLLECTOR_SECRET_KEY, value || null),
  );

  const isAuthenticated = computed(() => Boolean(state.user?.accessToken));
  const isCollectingActive = computed(() => {
    const live = liveWs.value.status;
    if (live === "connecting" || live === "connected" || live === "reconnecting") return true;
    const round = runtimeSnapshot.value?.roundStatus;
    if (round === "running" || round === "paused") return true;
    return Boolean(state.currentSession && state.currentSession.status !== "ended");
  });

  function hasFeature(key: string) {
    return enabledFeatures.value.includes(key);
  }
  function setEnabledFeatures(keys: unknown) {
    enabledFeatures.value = Array.isArray(keys)
      ? [...new Set(keys.filter((k): k is string => typeof k === "string" && k !== ""))]
      : [];
  }
  function serverNow(): number {
    const base = serverTimeBase.value;
    return base ? base.serverMs + (performance.now() - base.monoMs) : Date.now();
  }
  function setSettings(partial: Partial<Settings>) {
    state.settings = { ...state.settings, ...partial };
  }
  function setUser(user: User | null) {
    const before = state.user?.id ?? null;
    state.user = user;
    const after = user?.id ?? null;
    if (before !== null && String(before) !== String(after)) void clearNativeUserState();
  }
  // Every new access token reaches the native services.
  watch(
    () => state.user?.accessToken,
    (token) => void handOverAccessToken(token),
    { immediate: true },
  );
  bindSession({
    userId: () => (state.user?.id === undefined || state.user?.id === null ? null : String(state.user.id)),
    accessToken: () => state.user?.accessToken || null,
    refreshToken: () => state.user?.refreshToken || null,
    language: () => state.settings.language,
    storeTokens(userId, accessToken, refreshToken) {
      if (!state.user || String(state.user.id) !== userId) return;
      state.user = { ...state.user, accessToken, refreshToken };
    },
    signOut: () => setUser(null),
    serverTimeBase: () => serverTimeBase.value,
    setServerTimeBase: (base) => (serverTimeBase.value = base),
  });
  function setActiveTab(tab: string) {
    state.activeTab = tab;
  }
  function setLiveWs(status: LiveWsStatus) {
    liveWs.value = status;
  }
  function pushLiveMessage(message: JsonObject) {
    const next = liveWsMessages.value.length >= MAX_LIVE_MESSAGES ? liveWsMessages.value.slice(1) : liveWsMessages.value.slice();
    next.push(message);
    liveWsMessages.value = next;
  }
  function clearLiveMessages() {
    liveWsMessages.value = [];
  }
  // The runtime pushes its state many times a second in a busy room: the
  // container takes the pushed states once a frame, at most once per
  // `STATE_SPACING_MS`, each in the order they came, so the pages work out
  // and draw a frame once, not once per state. A state set any other way (a
  // command's answer, a reload) takes the pushed ones before it first, so
  // the order of all of them holds.
  const pushedSnapshots = frameBatch<RuntimeSnapshot | null>((list) => list.forEach(takeSnapshot), 100, true, STATE_SPACING_MS);
  function pushRuntimeSnapshot(snapshot: RuntimeSnapshot | null) {
    pushedSnapshots.add(snapshot);
  }
  function setRuntimeSnapshot(snapshot: RuntimeSnapshot | null) {
    pushedSnapshots.flush();
    takeSnapshot(snapshot);
  }
  function takeSnapshot(snapshot: RuntimeSnapshot | null) {
    if (snapshot === null) {
      runtimeSnapshot.value = null;
      return;
    }
    if (!snapshot || typeof snapshot !== "object") return;
    if (!acceptsSnapshot(runtimeSnapshot.value, snapshot, state.currentRoom)) return;
    runtimeSnapshot.value = snapshot;
    stateTaken();
  }
  function setRuntimeStatus(status: RuntimeStatusRecord) {
    runtimeStatus.value = status;
  }
  function setUplinkStatus(status: RuntimeStatusRecord | null) {
    uplinkStatus.value = status;
  }
  function pushRuntimeEvent(event: JsonObject) {
    pushRuntimeEvents([event]);
  }
  /// Events in the order they came, the list kept newest first.
  function pushRuntimeEvents(events: readonly JsonObject[]) {
    if (!events.length) return;
    const newest = events.slice(-MAX_RUNTIME_EVENTS).reverse();
    runtimeEvents.value = [...newest, ...runtimeEvents.value.slice(0, MAX_RUNTIME_EVENTS - newest.length)];
  }
  function resetRuntime() {
    pushedSnapshots.clear();
    runtimeSnapshot.value = null;
    runtimeStatus.value = { status: "idle" };
    runtimeEvents.value = [];
  }
  function selectRoom(room: Room | null) {
    state.currentRoom = room;
    if (!room) return;
    state.recentRooms = [room, ...state.recentRooms.filter((r) => r.tiktokId !== room.tiktokId)].slice(
      0,
      MAX_RECENT_ROOMS,
    );
  }
  function makePresetCurrent(preset: PresetRecord | null | undefined) {
    state.currentPreset = preset ?? null;
    state.anchors = Array.isArray(preset?.anchors) ? preset.anchors : [];
  }
  function selectPresetForMode(mode: string, preset: PresetRecord | null | undefined) {
    const roomId = state.currentRoom?.id;
    if (roomId && preset?.id !== undefined)
      state.presetSelections = {
        ...state.presetSelections,
        [roomId]: { ...(state.presetSelections[roomId] ?? {}), [mode]: String(preset.id) },
      };
    makePresetCurrent(preset);
  }
  function applyPresetSelection(mode: string) {
    const ofMode = state.presets.filter((p) => p?.mode === mode);
    const roomId = state.currentRoom?.id;
    const selected = roomId ? state.presetSelections[roomId]?.[mode] : undefined;
    const preset = ofMode.find((p) => String(p.id) === selected) ?? ofMode[0] ?? null;
    if (preset) makePresetCurrent(preset);
    return preset;
  }
  /// Sign-out in the container: the account and everything of it goes, the
  /// native side forgets the user, and the home page is shown next.
  function logout() {
    setUser(null);
    try {
      storage?.removeItem(RUNTIME_LINKS_KEY);
    } catch {
      // Skipped.
    }
    void callGroup("widget", "syncRuntimeLinks", { links: [] }).catch(() => {});
    enabledFeatures.value = [];
    liveWs.value = { status: "idle" };
    liveWsDisconnectIntent.value = null;
    liveWsResolvedRoomCache.value = {};
    liveWsMessages.value = [];
    profileBorderAvatarCacheVersion.value = 0;
    state.currentRoom = null;
    state.currentSession = null;
    pushedSnapshots.clear();
    runtimeSnapshot.value = null;
    runtimeStatus.value = { status: "idle" };
    uplinkStatus.value = null;
    runtimeEvents.value = [];
    state.anchors = [];
    state.userAnchors = [];
    state.presets = [];
    state.currentPreset = null;
    state.presetSelections = {};
    state.activeTab = "settings";
  }
  function takeStartupNotices() {
    const keys = startupNoticeKeys.value;
    startupNoticeKeys.value = [];
    return keys;
  }
  function flushPersistence() {
    persister?.flush();
  }

  return {
    ...toRefs(state),
    enabledFeatures,
    liveWs,
    liveWsDisconnectIntent,
    liveWsStaleReconnectPrompt,
    liveWsResolvedRoomCache,
    liveWsMessages,
    profileBorderAvatarCacheVersion,
    runtimeSnapshot,
    runtimeStatus,
    uplinkStatus,
    runtimeEvents,
    serverTimeBase,
    isLoading,
    error,
    startupNoticeKeys,
    isAuthenticated,
    isCollectingActive,
    hasFeature,
    setEnabledFeatures,
    serverNow,
    setSettings,
    setUser,
    setActiveTab,
    setLiveWs,
    pushLiveMessage,
    clearLiveMessages,
    setRuntimeSnapshot,
    pushRuntimeSnapshot,
    setRuntimeStatus,
    setUplinkStatus,
    pushRuntimeEvent,
    pushRuntimeEvents,
    resetRuntime,
    selectRoom,
    makePresetCurrent,
    selectPresetForMode,
    applyPresetSelection,
    takeStartupNotices,
    flushPersistence,
    logout,
  };
});
