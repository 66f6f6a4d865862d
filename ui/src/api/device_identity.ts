// The device id and name sent with every vendor call: from the native side
// when the bridge is there (one request, kept for the page's life), else
// from storage or made up.
import type { DeviceInfoData } from "../bridge/api_types";
import { nativeMethod } from "../bridge/native";

export interface DeviceIdentity {
  id: string;
  name: string;
}

export const DEVICE_ID_KEY = "ZELTOP-device-id";
export const DEVICE_NAME_KEY = "ZELTOP-device-name";
const LEGACY_ID_KEY = "KV-device-id";
const LEGACY_NAME_KEY = "KV-device-name";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function write(key: string, value: string) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage that cannot be written is skipped.
  }
}

/// The legacy device keys move to the new names when those are empty.
export function migrateLegacyDeviceKeys() {
  for (const [from, to] of [
    [LEGACY_ID_KEY, DEVICE_ID_KEY],
    [LEGACY_NAME_KEY, DEVICE_NAME_KEY],
  ]) {
    const old = read(from);
    if (old === null) continue;
    if (!read(to)) write(to, old);
    try {
      storage()?.removeItem(from);
    } catch {
      // Skipped.
    }
  }
}

function randomId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now().toString(36)}-${tail}`;
}

async function load(): Promise<DeviceIdentity> {
  const native = nativeMethod("app", "getDeviceInfo");
  if (native) {
    try {
      // Older builds answered `id` and `name`; both forms are read.
      const info: Partial<DeviceInfoData> & { id?: unknown; name?: unknown } = await native();
      const id = typeof info?.deviceId === "string" ? info.deviceId : typeof info?.id === "string" ? info.id : "";
      const name = typeof info?.deviceName === "string" ? info.deviceName : typeof info?.name === "string" ? info.name : "";
      if (id) {
        write(DEVICE_ID_KEY, id);
        if (name) write(DEVICE_NAME_KEY, name);
        return { id, name: name || read(DEVICE_NAME_KEY) || "Unknown" };
      }
    } catch {
      // Falls back to the page's own identity.
    }
  }
  let id = read(DEVICE_ID_KEY);
  if (!id) {
    id = randomId();
    write(DEVICE_ID_KEY, id);
  }
  const platform = typeof navigator !== "undefined" && navigator.platform ? navigator.platform : "Unknown";
  return { id, name: read(DEVICE_NAME_KEY) || `ZELTO-${platform}` };
}

let pending: Promise<DeviceIdentity> | null = null;

export function deviceIdentity(): Promise<DeviceIdentity> {
  pending ??= load();
  return pending;
}

/// Forgets the identity (tests).
export function resetDeviceIdentity() {
  pending = null;
}
