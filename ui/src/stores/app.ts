// The shared state container "app".
import { defineStore } from "pinia";
import { computed, reactive, ref, shallowRef, toRefs, watch } from "vue";
import { bindSession } from "../api/session";
import { clearNativeUserState, handOverAccessToken } from "../api/token_handover";
import { persistFields, readPersisted, type Persister } from "./persistence";
import { acceptsSnapshot, type SnapshotLike } from "./runtime_intake";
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

export interface User {
  id?: string | number;
  accessToken?: string;
  refreshToken?: string;
  [key: string]: unknown;
}

export interface LiveWsStatus {
  status: "idle" | "connecting" | "connected" | "reconnecting" | "disconnected" | "error";
  hostName?: string;
  roomId?: string;
  connectedAt?: number;
  detail?: string;
  [key: string]: unknown;
}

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
    anchors: [] as any[],
    userAnchors: [] as any[],
    users: [] as any[],
    presets: [] as any[],
    presetSelections: {} as Record<string, Record<string, string>>,
    currentPreset: null as any,
    currentSession: null as any,
    leaderboard: [] as any[],
    widgets: [] as any[],
    isMonitorOpen: false,
    activeTab: "settings" as string,
  };
}

let persister: Persister | null = null;

export const useAppStore = defineStore("app", () => {
  const storage = typeof localStorage === "undefined" ? undefined : localStorage;
  const state = reactive(persistedState());
  const stored = readPersisted(storage, APP_STORAGE_KEY);
  if (stored) {
    for (const field of PERSISTED_FIELDS) if (field in stored) (state as any)[field] = stored[field];
  }
  const migrated = migratePersistedState({ settings: state.settings as any, user: state.user }, storage);
  state.settings = migrated.settings;
  state.user = migrated.user;

  const enabledFeatures = ref<string[]>([]);
  const liveWs = ref<LiveWsStatus>({ status: "idle" });
  const liveWsDisconnectIntent = ref<"manual" | null>(null);
  const liveWsStaleReconnectPrompt = ref(false);
  const liveWsResolvedRoomCache = ref<Record<string, { roomId: string; expiresAt: number }>>({});
  // Live messages and the snapshot change many times a second: replaced
  // whole, never deeply reactive.
  const liveWsMessages = shallowRef<unknown[]>([]);
  const profileBorderAvatarCacheVersion = ref(0);
  const runtimeSnapshot = shallowRef<SnapshotLike | null>(null);
  const runtimeStatus = shallowRef<Record<string, unknown>>({ status: "idle" });
  const uplinkStatus = shallowRef<Record<string, unknown> | null>(null);
  const runtimeEvents = shallowRef<unknown[]>([]);
  const serverTimeBase = ref<{ serverMs: number; monoMs: number } | null>(null);
  const isLoading = ref(false);
  const error = ref<string | null>(null);
  const startupNoticeKeys = ref<string[]>(migrated.notices);

  persister?.stop();
  persister = persistFields(state, { key: APP_STORAGE_KEY, fields: PERSISTED_FIELDS, storage });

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
  function pushLiveMessage(message: unknown) {
    const next = liveWsMessages.value.length >= MAX_LIVE_MESSAGES ? liveWsMessages.value.slice(1) : liveWsMessages.value.slice();
    next.push(message);
    liveWsMessages.value = next;
  }
  function clearLiveMessages() {
    liveWsMessages.value = [];
  }
  function setRuntimeSnapshot(snapshot: SnapshotLike | null) {
    if (snapshot === null) {
      runtimeSnapshot.value = null;
      return;
    }
    if (!snapshot || typeof snapshot !== "object") return;
    if (acceptsSnapshot(runtimeSnapshot.value, snapshot, state.currentRoom)) runtimeSnapshot.value = snapshot;
  }
  function setRuntimeStatus(status: Record<string, unknown>) {
    runtimeStatus.value = status;
  }
  function setUplinkStatus(status: Record<string, unknown> | null) {
    uplinkStatus.value = status;
  }
  function pushRuntimeEvent(event: unknown) {
    runtimeEvents.value = [event, ...runtimeEvents.value.slice(0, MAX_RUNTIME_EVENTS - 1)];
  }
  function resetRuntime() {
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
  function makePresetCurrent(preset: any) {
    state.currentPreset = preset ?? null;
    state.anchors = Array.isArray(preset?.anchors) ? preset.anchors : [];
  }
  function selectPresetForMode(mode: string, preset: any) {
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
    setRuntimeStatus,
    setUplinkStatus,
    pushRuntimeEvent,
    resetRuntime,
    selectRoom,
    makePresetCurrent,
    selectPresetForMode,
    applyPresetSelection,
    takeStartupNotices,
    flushPersistence,
  };
});
