// The account's rooms and the current room's anchors, presets and session.
import { ref } from "vue";
import { vendorRequest } from "../api/client";
import { callGroup } from "../api/native";
import { presetFromVendor } from "./mode_configs/mode_defaults";
import { MODES, type Room, type useAppStore } from "../stores/app";
import { type StoredSession } from "../domain/session";
import { isMode } from "../stores/tabs";

type Store = ReturnType<typeof useAppStore>;

export const LAST_ROOM_KEY = "ZELTOP:last-room:";
export const MAX_ROOMS = 3;

function request<T = unknown>(store: Store, path: string, timeoutMs?: number) {
  return vendorRequest<T>(path, { token: store.user?.accessToken, language: store.settings.language, timeoutMs });
}

function lastRoomKey(store: Store) {
  return LAST_ROOM_KEY + String(store.user?.id ?? "");
}

export function chooseRoom(rooms: Room[], current: Room | null, lastId: string | null): Room | null {
  return (
    (current ? rooms.find((r) => r.id === current.id) : undefined) ??
    (lastId ? rooms.find((r) => r.id === lastId) : undefined) ??
    rooms[0] ??
    null
  );
}

export async function loadRooms(store: Store): Promise<{ ok: boolean; error?: string }> {
  const answer = await request(store, "/rooms");
  if (!answer.success || !Array.isArray(answer.data)) return { ok: false, error: answer.error };
  store.userRooms = answer.data;
  let lastId: string | null = null;
  try {
    lastId = localStorage.getItem(lastRoomKey(store));
  } catch {
    lastId = null;
  }
  const room = chooseRoom(answer.data, store.currentRoom, lastId);
  if (room?.id !== store.currentRoom?.id) store.selectRoom(room);
  return { ok: true };
}

export interface RoomDataOutcome {
  dropped?: boolean;
  toast?: string;
}

let sequence = 0;
let loadedRoomId: string | null = null;
/// The room whose presets the store holds as the vendor answered them:
/// until then an empty list means "not loaded yet", not "none".
export const presetsLoadedFor = ref<string | null>(null);
let lastLoadFailed = true;

export function roomDataNeedsReload() {
  return lastLoadFailed;
}

export async function loadRoomData(store: Store, options: { silent?: boolean; forced?: boolean } = {}): Promise<RoomDataOutcome> {
  const room = store.currentRoom;
  const seq = ++sequence;
  if (!room?.id || !room.tiktokId) {
    store.userAnchors = [];
    store.presets = [];
    store.makePresetCurrent(null);
    store.currentSession = null;
    lastLoadFailed = false;
    return {};
  }
  const sameRoom = loadedRoomId === room.id;
  if (!sameRoom) {
    presetsLoadedFor.value = null;
    store.anchors = [];
    store.presets = [];
    store.currentPreset = null;
    store.currentSession = null;
  }
  const timeout = options.silent && sameRoom ? 5000 : undefined;
  const id = encodeURIComponent(room.tiktokId);
  const sessionBefore = store.currentSession?.id ?? null;
  const [anchors, presets, resumable] = await Promise.all([
    request(store, `/anchors?roomTiktokId=${id}`, timeout),
    request(store, `/presets?roomTiktokId=${id}`, timeout),
    request<StoredSession | null>(store, `/sessions/room/${encodeURIComponent(room.id)}/resumable`),
  ]);
  if (seq !== sequence) return { dropped: true };
  loadedRoomId = room.id;
  lastLoadFailed = !anchors.success || !presets.success || !resumable.success;
  if (anchors.success && Array.isArray(anchors.data)) store.userAnchors = anchors.data;

  let kept = false;
  if ((store.currentSession?.id ?? null) === sessionBefore) {
    const local = store.currentSession;
    const runsLocal = Boolean(local && store.runtimeSnapshot?.sessionId === local.id);
    const remote = resumable.success ? resumable.data ?? null : undefined;
    if (remote && !(runsLocal && local && remote.id !== local.id)) store.currentSession = remote;
    else if (remote && runsLocal) kept = true;
    else if (remote === null && runsLocal && local) {
      store.currentSession = { ...local, status: "ended" };
      void callGroup("runtime", "end").catch(() => {});
    } else if (remote === null || !runsLocal) store.currentSession = null;
  } else {
    console.warn("[room-data] the local session changed while loading; reconcile skipped");
  }

  presetsLoadedFor.value = String(room.id);
  if (presets.success && Array.isArray(presets.data)) {
    store.presets = presets.data.map(presetFromVendor);
    const session = store.currentSession;
    const selections = { ...(store.presetSelections[room.id] ?? {}) };
    for (const mode of MODES) {
      const ofMode = store.presets.filter((p) => p?.mode === mode);
      if (!ofMode.some((p) => String(p.id) === selections[mode])) {
        if (ofMode[0]) selections[mode] = String(ofMode[0].id);
        else delete selections[mode];
      }
    }
    if (session?.presetId && session?.mode) selections[session.mode] = String(session.presetId);
    store.presetSelections = { ...store.presetSelections, [room.id]: selections };
    if (isMode(store.activeTab)) store.applyPresetSelection(store.activeTab);
    else {
      const bySession = session ? store.presets.find((p) => String(p.id) === String(session.presetId)) : null;
      const first = ["sticker", "pk", "multi_pk", "free", "solo"]
        .map((mode) => store.presets.find((p) => p?.mode === mode))
        .find(Boolean);
      store.makePresetCurrent(bySession ?? first ?? null);
    }
  }
  if (options.silent) return {};
  if (!anchors.success && !presets.success && !resumable.success) return { toast: "networkError" };
  if (lastLoadFailed) return { toast: "dataRefreshPartFailed" };
  if (kept) return { toast: "runtimeDataKeptOnRefresh" };
  if (options.forced) return { toast: "dataRefreshed" };
  return {};
}

export function rememberRoom(store: Store, room: Room) {
  try {
    localStorage.setItem(lastRoomKey(store), room.id);
  } catch {
    // Skipped when storage cannot be written.
  }
}
