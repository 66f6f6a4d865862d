// The account's life on the page: the session restored at start from the
// secret store, the start-up account tasks, the presence heartbeat with its
// remote log request, sign-out and session expiry.
import { jsonAt } from "../bridge/native";
import { callGroup, logWrite } from "./native";
import { refreshAccessToken, serverBaseUrl, vendorRequest } from "./client";
import { deviceIdentity } from "./device_identity";
import { normalizeUser } from "./auth";
import { COLLECTOR_SECRET_KEY, readSecret, storedRefreshToken } from "./secrets";
import type { LiveWsStatus } from "../bridge/api_types";
import type { RuntimeSnapshot } from "../bridge/runtime_snapshot";
import type { User } from "../domain/account";
import type { StoredSession } from "../domain/session";

/// The connection settings the account's tasks read and write.
interface ConnectionSettings {
  useLiveWsProxy: boolean;
  liveWsAuthorization: string;
  liveWsApiProxyUrl: string;
  liveWsWsProxyUrl: string;
}

/// What the account's life needs of the application store; the callers pass
/// the store itself.
export interface AccountStore {
  user: User | null;
  readonly settings: ConnectionSettings;
  readonly currentSession: StoredSession | null;
  readonly runtimeSnapshot: RuntimeSnapshot | null;
  readonly liveWs: LiveWsStatus;
  readonly widgets: unknown[];
  setUser(user: User | null): void;
  setSettings(partial: Partial<ConnectionSettings>): void;
  setEnabledFeatures(keys: unknown): void;
  logout(): void;
}

type Store = AccountStore;

export const HEARTBEAT_MS = 60_000;
export const EXPIRY_DEBOUNCE_MS = 4_000;
export const OPERATION_CACHE_PREFIX = "ZELTOP:operation-panel-cache:v1";

const pageStartedAt = Date.now();
const clientLaunchId =
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${pageStartedAt.toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

function userIdOf(store: Store): string | null {
  const id = store.user?.id;
  return id === undefined || id === null ? null : String(id);
}

// ---- start

/// Brings back what the secret store keeps: the collector authorization, and
/// for a stored account its refresh token, traded for a new access token.
export async function restoreSession(store: Store): Promise<void> {
  const authorization = await readSecret(COLLECTOR_SECRET_KEY);
  if (authorization && !store.settings.liveWsAuthorization) store.setSettings({ liveWsAuthorization: authorization });
  const user = store.user;
  if (!user || user.accessToken) return;
  const id = userIdOf(store);
  const refreshToken = id ? await storedRefreshToken(id) : null;
  if (!id || !refreshToken) {
    store.setUser(null);
    return;
  }
  if (userIdOf(store) !== id) return;
  store.user = { ...store.user, refreshToken };
  try {
    await refreshAccessToken();
  } catch (error) {
    console.warn("[AuthSession] session not restored", error);
  }
}

const launchReported = new Set<string>();

/// The launch report, once per account per page life.
export async function reportLaunch(store: Store) {
  const id = userIdOf(store);
  const token = store.user?.accessToken;
  if (!id || !token || launchReported.has(id)) return;
  launchReported.add(id);
  try {
    const device = await deviceIdentity();
    const [version, system] = await Promise.all([
      callGroup("app", "getVersion").catch(() => null),
      callGroup("app", "getSystemInfo").catch(() => null),
    ]);
    // Without the bridge the answer is a failure, not the system's fields.
    const info = system && "version" in system ? system : null;
    const answer = await vendorRequest("/app-launch-logs", {
      method: "POST",
      token,
      reportAuthFailure: true,
      body: {
        clientLaunchId,
        launchedAt: pageStartedAt,
        deviceId: device.id,
        deviceName: device.name,
        appVersion: typeof version === "string" ? version : null,
        platform: info?.platform ?? null,
        arch: info?.arch ?? null,
        osVersion: info?.version ?? null,
        hostname: info?.hostname ?? null,
      },
    });
    if (!answer.success) console.warn("[AuthSession] launch report failed", answer.error);
  } catch (error) {
    console.warn("[AuthSession] launch report failed", error);
  }
}

/// The account's feature list; a refusal empties it, another failure keeps it.
export async function refreshFeatures(store: Store) {
  const id = userIdOf(store);
  if (!id) return;
  const answer = await vendorRequest<{ enabledFeatures?: unknown }>("/features/me");
  if (userIdOf(store) !== id) return;
  if (answer.status === 401 || answer.status === 403) store.setEnabledFeatures([]);
  else if (answer.success) store.setEnabledFeatures(answer.data?.enabledFeatures);
}

let backgroundRefreshDone = false;

/// Once per start when signed in: the user record, the launch report, the
/// feature list.
export async function runStartupAccountTasks(store: Store) {
  const id = userIdOf(store);
  if (!id || backgroundRefreshDone) return;
  backgroundRefreshDone = true;
  const answer = await vendorRequest<{ id?: unknown }>("/auth/me", { timeoutMs: 5000 });
  if (userIdOf(store) !== id) return;
  if (answer.status === 401 || answer.status === 403) {
    store.logout();
    return;
  }
  if (answer.success && answer.data && String(answer.data.id ?? id) === id) {
    const fresh = normalizeUser(answer.data);
    const current = store.user;
    if (fresh && current)
      store.setUser({
        ...current,
        ...fresh,
        accessToken: fresh.accessToken || current.accessToken,
        refreshToken: fresh.refreshToken || current.refreshToken,
      });
  }
  await reportLaunch(store);
  await refreshFeatures(store);
}

// ---- presence

/// Cuts a secret to its first six characters.
export function cut(value: unknown): string {
  return typeof value === "string" && value.length > 6 ? value.slice(0, 6) + "…" : String(value ?? "");
}

export function runtimeDump(store: Store) {
  const s = store.runtimeSnapshot;
  const session = store.currentSession;
  return {
    liveStatus: store.liveWs.status,
    session: session
      ? { id: session.id, status: session.status, mode: session.mode, presetId: session.presetId, round: session.currentRound }
      : null,
    snapshot: {
      mode: s?.mode,
      status: s?.status,
      sessionId: s?.sessionId,
      configId: s?.configId,
      round: s?.currentRound,
      roundStatus: s?.roundStatus,
      prepared: s?.roundPrepared === true,
      countdown: s?.countdown,
      roundClock: s?.roundClock,
      progress: s?.progress,
      totalDiamonds: s?.totalDiamonds,
      anchors: Array.isArray(s?.anchors)
        ? s.anchors.map((a) => ({ id: a?.id, score: a?.score, roundCount: a?.roundCount }))
        : [],
      leaderboard: Array.isArray(s?.leaderboard) ? s.leaderboard.map((e) => e?.score) : [],
    },
    // Stored link records as the link book wrote them.
    links: (store.widgets ?? []).map((l) => {
      const link = (l && typeof l === "object" ? l : {}) as Record<string, unknown>;
      return { ...link, code: cut(link.code), token: cut(link.token) };
    }),
  };
}

interface DeviceCommand {
  action?: unknown;
}

async function runDeviceCommand(store: Store, command: DeviceCommand | null | undefined) {
  const action = typeof command?.action === "string" && command.action ? command.action : "COLLECT_DIAGNOSTICS";
  logWrite("info", "presence", "device command started", { action });
  try {
    if (action === "COLLECT_DIAGNOSTICS") {
      const s = store.settings;
      await callGroup("diagnostics", "collect", {
        serverBaseUrl: serverBaseUrl(),
        appProxy: { useProxy: s.useLiveWsProxy, apiProxyUrl: s.liveWsApiProxyUrl, wsProxyUrl: s.liveWsWsProxyUrl },
      });
    } else if (action === "DUMP_RUNTIME_STATE") {
      logWrite("info", "presence", "device command: runtime state dump", runtimeDump(store));
    } else {
      logWrite("warn", "presence", "device command: unknown action ignored", { action });
      return;
    }
    logWrite("info", "presence", "device command finished", { action });
  } catch (error) {
    logWrite("error", "presence", "device command failed", { action, error: String(error) });
  }
}

function bundleBlob(base64: string): Blob {
  const raw = atob(base64);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return new Blob([bytes], { type: "application/zip" });
}

async function uploadLogs(store: Store, requestId: string, command: DeviceCommand | null | undefined) {
  await runDeviceCommand(store, command);
  try {
    const bundle = await callGroup("logs", "readBundle");
    if (!bundle || !("base64" in bundle) || typeof bundle.base64 !== "string")
      throw new Error(String(jsonAt(bundle, "error") ?? "no log bundle"));
    const form = new FormData();
    form.append("requestId", requestId);
    form.append("file", bundleBlob(bundle.base64), typeof bundle.fileName === "string" ? bundle.fileName : "logs.zip");
    const answer = await vendorRequest("/devices/logs/upload", { method: "POST", rawBody: form, timeoutMs: 60_000 });
    if (answer.success) logWrite("info", "presence", "device log upload ok", { requestId });
    else logWrite("warn", "presence", "device log upload failed", { requestId, error: answer.error });
  } catch (error) {
    logWrite("warn", "presence", "device log upload failed", { requestId, error: String(error) });
  }
}

/// POST "/auth/heartbeat" now and every minute while `active` answers true.
export function startHeartbeat(store: Store, interval = HEARTBEAT_MS): () => void {
  let stopped = false;
  const beat = async () => {
    if (stopped || !userIdOf(store) || !store.user?.accessToken) return;
    const started = performance.now();
    const answer = await vendorRequest<{ logPullRequested?: unknown; requestId?: unknown; command?: DeviceCommand | null }>("/auth/heartbeat", { method: "POST", body: {} });
    if (stopped) return;
    if (answer.success) {
      logWrite("info", "presence", "presence heartbeat ok", { durationMs: Math.round(performance.now() - started) });
      const data = answer.data;
      if (data?.logPullRequested && data.requestId) void uploadLogs(store, String(data.requestId), data.command);
    } else {
      const reason = answer.status === 401 || answer.status === 403 ? "unauthorized" : "network";
      logWrite("warn", "presence", "presence heartbeat failed", { reason, error: answer.error });
    }
  };
  void beat();
  const timer = setInterval(() => void beat(), interval);
  return () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    logWrite("info", "presence", "presence heartbeat stopped");
  };
}

// ---- sign-out and expiry

function removeOperationCaches(userId: string | null) {
  if (!userId) return;
  try {
    const marker = `:${encodeURIComponent(userId.trim())}:`;
    const doomed: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key && key.startsWith(OPERATION_CACHE_PREFIX) && key.includes(marker)) doomed.push(key);
    }
    doomed.forEach((k) => localStorage.removeItem(k));
  } catch {
    // Storage that cannot be used is skipped.
  }
}

async function stopNativeSide() {
  await callGroup("runtime", "dispose").catch(() => {});
  await callGroup("tiktokLive", "disconnect").catch(() => {});
  await callGroup("liveWs", "disconnect").catch(() => {});
}

/// The host signs out: the vendor is told, the native side stops and
/// forgets the user, the account's caches go.
export async function signOut(store: Store) {
  const id = userIdOf(store);
  await vendorRequest("/auth/logout", { method: "POST", body: {}, reportAuthFailure: true }).catch(() => {});
  await stopNativeSide();
  removeOperationCaches(id);
  store.logout();
}

let lastExpiryAt = -Infinity;

/// The "auth-expired" page event; answers the toast to show, or null when
/// the event is ignored.
export async function handleAuthExpired(
  store: Store,
  detail: { status?: number; reason?: string } | undefined,
  now = Date.now(),
): Promise<{ title: string; text: string } | null> {
  if (detail?.status !== 401 && detail?.status !== 403) return null;
  if (now - lastExpiryAt < EXPIRY_DEBOUNCE_MS) return null;
  lastExpiryAt = now;
  const id = userIdOf(store);
  await stopNativeSide();
  removeOperationCaches(id);
  store.logout();
  return detail.reason === "device_superseded"
    ? { title: "deviceSessionSupersededTitle", text: "deviceSessionSupersededDesc" }
    : { title: "error", text: "loginExpired" };
}

/// Forgets the per-page memory (tests).
export function resetAccountSession() {
  lastExpiryAt = -Infinity;
  backgroundRefreshDone = false;
  launchReported.clear();
}
