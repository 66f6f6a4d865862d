// The live connection's native events into the container while the main
// layout lives: statuses, live messages and avatar candidates.
import { watch } from "vue";
import type { NativeCall } from "../api/native";
import type { listenNative } from "../bridge/native";
import type { LiveWsStatus, useAppStore } from "../stores/app";
import type { CollectControl } from "./collect_control";
import { isStaleDetail, isStreamEndedDetail } from "./collect_rules";
import { deviceIdentity } from "../api/device_identity";
import { currentAvatarScope, recordAvatarCandidates, type AvatarCandidate } from "./profile_border_avatars";
import { frameBatch } from "../stores/frame_batch";

type Store = ReturnType<typeof useAppStore>;
export const REGISTER_RETRY_MS = 50;

export interface IntakeDeps {
  store: Store;
  control: CollectControl;
  call: NativeCall;
  /// The registration when the bridge is ready, else null.
  subscribe: typeof listenNative;
}

const STATUSES = new Set(["idle", "connecting", "connected", "reconnecting", "disconnected", "error"]);

/// A status as the native side sends it; anything else is not a status.
export function readStatus(payload: unknown): LiveWsStatus | null {
  if (!payload || typeof payload !== "object" || !STATUSES.has((payload as { status?: unknown }).status as string))
    return null;
  return { ...(payload as LiveWsStatus) };
}

export function takeStatus(deps: IntakeDeps, status: LiveWsStatus) {
  const { store, control } = deps;
  store.setLiveWs(status);
  if (status.status === "connected") {
    store.liveWsDisconnectIntent = null;
    store.liveWsStaleReconnectPrompt = false;
    void control.cleanUpLeftoverRuntime();
  } else if (status.status === "disconnected") {
    const intent = store.liveWsDisconnectIntent;
    store.liveWsDisconnectIntent = null;
    if (isStaleDetail(status.detail) && intent !== "manual") store.liveWsStaleReconnectPrompt = true;
    if (isStreamEndedDetail(status.detail)) void control.autoEndOnStreamEnd();
  }
}

export function startLiveIntake(deps: IntakeDeps): () => void {
  const { store, control } = deps;
  const offs: Array<() => void> = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const register = () => {
    timer = null;
    const status = deps.subscribe("liveWs", "onStatus", (payload) => {
      const next = readStatus(payload);
      if (next) takeStatus(deps, next);
    });
    if (!status) {
      timer = setTimeout(register, REGISTER_RETRY_MS);
      return;
    }
    offs.push(status);
    const message = deps.subscribe("liveWs", "onMessage", (payload) => store.pushLiveMessage(payload));
    if (message) offs.push(message);
    // A busy room offers dozens a second: booked together twice a second
    // (the list is offered in a dialog, nothing on screen waits for it).
    const candidates = frameBatch<AvatarCandidate>((batch) => {
      void deviceIdentity()
        .then((device) => {
          if (typeof localStorage === "undefined") return;
          if (recordAvatarCandidates(localStorage, currentAvatarScope(store, device.id), batch)) store.profileBorderAvatarCacheVersion++;
        })
        .catch(() => {});
    }, 500, false);
    const avatar = deps.subscribe("liveWs", "onProfileBorderAvatarCandidate", (payload) => candidates.add({ payload, at: Date.now() }));
    if (avatar) offs.push(avatar, () => candidates.dispose());
  };
  register();

  void deps
    .call("liveWs", "getStatus")
    .then((reply) => {
      const current = reply?.success === false ? null : readStatus(reply);
      if (current) store.setLiveWs(current);
    })
    .catch(() => {});
  offs.push(
    watch(
      () => Boolean(store.settings.liveWsDebugEnabled),
      (enabled) => void deps.call("liveWs", "setDiagnosticsEnabled", enabled).catch(() => {}),
      { immediate: true },
    ),
    watch(
      () => [store.liveWs.status, store.liveWs.detail, store.liveWs.roomId, store.liveWs.hostName] as const,
      (_, before) => {
        const prev = before ? ({ status: before[0], detail: before[1], roomId: before[2], hostName: before[3] } as LiveWsStatus) : undefined;
        control.onStatusChange(store.liveWs, prev);
      },
    ),
    watch(
      () => [Boolean(store.currentSession && store.currentSession.status !== "ended"), store.currentSession?.id, store.currentRoom?.id],
      () => control.restartGuard(),
      { immediate: true },
    ),
  );
  return () => {
    if (timer !== null) clearTimeout(timer);
    offs.forEach((off) => off());
    control.dispose();
  };
}
