// Feeds the runtime's events into the container while the main layout lives.
import { watch } from "vue";
import { subscribe, logWrite, callGroup } from "../api/native";
import { statusText, t } from "../i18n";
import type { useAppStore } from "../stores/app";
import type { JsonObject, RuntimeStatusRecord } from "../bridge/api_types";
import { frameBatch } from "../stores/frame_batch";

export const TOASTED_STATUS_KEYS = [
  "runtime.status.accountBusyOtherDevice",
  "runtime.status.producerOccupied",
  "runtime.status.producerReplaced",
  "runtime.status.uplinkConnectionFailed",
];
export const STATUS_TOAST_QUIET_MS = 10_000;

/// Shows a status key at most once per quiet period, unless another key was
/// shown in between.
export function statusToastGate(now: () => number = Date.now) {
  let lastKey: string | null = null;
  let lastAt = -Infinity;
  return (key: string) => {
    const t0 = now();
    if (key === lastKey && t0 - lastAt < STATUS_TOAST_QUIET_MS) return false;
    lastKey = key;
    lastAt = t0;
    return true;
  };
}

export function listenToRuntime(
  store: ReturnType<typeof useAppStore>,
  toast: (title: string, text: string) => void,
  dispatch: (event: Event) => void = (e) => window.dispatchEvent(e),
) {
  const gate = statusToastGate();
  let stopping = false;
  const maybeToast = (status: RuntimeStatusRecord | null) => {
    const key = status?.detailKey;
    if (status?.status !== "error" || key === undefined || !TOASTED_STATUS_KEYS.includes(key)) return;
    if (gate(key)) toast(t("error"), statusText(status));
  };
  // A busy room sends about a hundred events a second: the list takes them
  // ten times a second. Nothing is drawn from them, so they ask for no frame
  // of their own (a frame asked for is a frame drawn, even when nothing in
  // it changed). They come with the states: handed over as the container
  // takes a state (in the frame that draws it), they need no timer task of
  // their own; the timer is left for events that come without a state. A
  // watch of the state, made before any page's, rather than the state
  // frames' signal, which comes after the state is in: whoever watches the
  // state finds the events it came with already taken.
  const events = frameBatch<JsonObject>((list) => store.pushRuntimeEvents(list), 100, false);
  const offStates = watch(() => store.runtimeSnapshot, () => events.flush(), { flush: "sync" });
  const offs = [
    subscribe("runtime", "onState", (message) => store.pushRuntimeSnapshot(message?.payload ?? null)),
    subscribe("runtime", "onEvent", (message) => events.add(message?.payload ?? message)),
    subscribe("runtime", "onStatus", (status) => {
      store.setRuntimeStatus(status ?? { status: "idle" });
      maybeToast(status);
    }),
    subscribe("runtime", "onUplinkStatus", async (status) => {
      store.setUplinkStatus(status ?? null);
      if (status?.detailKey === "runtime.status.deviceSessionSuperseded") {
        dispatch(new CustomEvent("auth-expired", { detail: { status: 401, reason: "device_superseded" } }));
        return;
      }
      if (status?.detailKey !== "runtime.status.accountBusyOtherDevice") return;
      if (gate(status.detailKey)) toast(t("error"), statusText(status));
      if (stopping) return;
      stopping = true;
      try {
        logWrite("warn", "runtime", "collection stopped because account is busy on another device");
        await callGroup("liveWs", "disconnect");
      } catch {
        // Only logged by the native side.
      } finally {
        stopping = false;
      }
    }),
  ];
  const onVisible = async () => {
    if (document.visibilityState !== "visible") return;
    try {
      const reply = await callGroup("runtime", "getSnapshot");
      if (reply?.success && reply.snapshot) store.setRuntimeSnapshot(reply.snapshot);
    } catch {
      // Kept as it was.
    }
  };
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    offs.forEach((off) => off());
    offStates();
    events.dispose();
    document.removeEventListener("visibilitychange", onVisible);
  };
}
