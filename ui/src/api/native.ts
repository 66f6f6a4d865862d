// Native calls the shell pages make, each answering a failure object when the
// bridge is missing.
import type { CommandMethod, EventGroup, EventMethod, Failed, GroupName } from "../bridge/api_types";
import { listenNative, nativeApi, nativeMethod, type EventHandler, type NativeMethod } from "../bridge/native";
import { t } from "../i18n";

export function api() {
  return nativeApi();
}

export const BRIDGE_NOT_READY = "Electron runtime bridge is not ready";

/// What a call answers: the method's own answer, or the not-ready failure.
export type CallAnswer<G extends GroupName, M extends CommandMethod<G>> =
  | Awaited<ReturnType<NativeMethod<G, M>>>
  | (Failed & { error: string });

export async function callGroup<G extends GroupName, M extends CommandMethod<G>>(
  group: G,
  method: M,
  ...args: Parameters<NativeMethod<G, M>>
): Promise<CallAnswer<G, M>> {
  const fn = nativeMethod(group, method);
  if (!fn) return { success: false, error: group === "runtime" ? t("runtimeBridgeNotReady") : BRIDGE_NOT_READY };
  return (await fn(...args)) as Awaited<ReturnType<NativeMethod<G, M>>>;
}

/// `callGroup` as a dependency the live and deck helpers take (tests pass fakes).
export type NativeCall = <G extends GroupName, M extends CommandMethod<G>>(
  group: G,
  method: M,
  ...args: Parameters<NativeMethod<G, M>>
) => Promise<CallAnswer<G, M>>;

export function logWrite(level: string, page: string, message: string, data: unknown = null) {
  const fn = nativeMethod("logs", "write");
  if (!fn) return;
  Promise.resolve(fn({ level, page, message, data })).catch(() => {});
}

export function subscribe<G extends EventGroup, M extends EventMethod<G>>(
  group: G,
  method: M,
  handler: EventHandler<G, M>,
): () => void {
  return listenNative(group, method, handler) ?? (() => {});
}
