// The one place the pages reach `window.electronAPI`: every native call and
// subscription goes through these, typed by the channel table.
import type { CommandMethod, ElectronApi, EventGroup, EventMethod, GroupName, Unlisten } from "./api_types";

export function nativeApi(): ElectronApi | undefined {
  return window.electronAPI;
}

/// The group when the bridge is installed and has it, else undefined.
export function nativeGroup<G extends GroupName>(group: G): ElectronApi[G] | undefined {
  return window.electronAPI?.[group];
}

export type NativeMethod<G extends GroupName, M extends CommandMethod<G>> = ElectronApi[G][M] extends (
  ...args: infer A
) => infer R
  ? (...args: A) => R
  : never;

/// The method, bound to nothing (the groups hold plain functions), or
/// undefined when the bridge or the group lacks it.
export function nativeMethod<G extends GroupName, M extends CommandMethod<G>>(
  group: G,
  method: M,
): NativeMethod<G, M> | undefined {
  const fn = nativeGroup(group)?.[method];
  return typeof fn === "function" ? (fn as NativeMethod<G, M>) : undefined;
}

export type EventHandler<G extends EventGroup, M extends EventMethod<G>> = ElectronApi[G][M & keyof ElectronApi[G]] extends (
  handler: infer H,
) => Unlisten
  ? H
  : never;

/// Registers `handler` on the event method, or answers null without the bridge.
export function listenNative<G extends EventGroup, M extends EventMethod<G>>(
  group: G,
  method: M,
  handler: EventHandler<G, M>,
): Unlisten | null {
  const fn = nativeGroup(group)?.[method as unknown as keyof ElectronApi[G]];
  return typeof fn === "function" ? (fn as (h: EventHandler<G, M>) => Unlisten)(handler) : null;
}

/// One value inside a JSON answer by its key path, or undefined: for the
/// readers that also accept older or looser answer forms than the typed one.
export function jsonAt(value: unknown, ...path: string[]): unknown {
  let at = value;
  for (const key of path) {
    if (!at || typeof at !== "object") return undefined;
    at = (at as Record<string, unknown>)[key];
  }
  return at;
}
