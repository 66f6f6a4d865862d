// Native calls the shell pages make, each answering a failure object when the
// bridge is missing.
import { t } from "../i18n";

export function api() {
  return window.electronAPI;
}

export const BRIDGE_NOT_READY = "Electron runtime bridge is not ready";

export async function callGroup(group: string, method: string, ...args: unknown[]): Promise<any> {
  const fn = window.electronAPI?.[group]?.[method];
  if (!fn) return { success: false, error: group === "runtime" ? t("runtimeBridgeNotReady") : BRIDGE_NOT_READY };
  return fn(...args);
}

export function logWrite(level: string, page: string, message: string, data: unknown = null) {
  const fn = window.electronAPI?.logs?.write;
  if (!fn) return;
  Promise.resolve(fn({ level, page, message, data })).catch(() => {});
}

export function subscribe(group: string, method: string, handler: (payload: any) => void): () => void {
  const fn = window.electronAPI?.[group]?.[method];
  return fn ? fn(handler) : () => {};
}
