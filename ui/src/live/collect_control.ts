// The page's side of collecting: start, cancel, stop, line switch and
// reconnect, the silent guard, and the reaction to each status the native
// live room service reports. Every start, cancel or stop takes a new attempt
// number; an answer that arrives for an older one is dropped.
import { ref } from "vue";
import type { CallAnswer, NativeCall } from "../api/native";
import type { LiveWsStatus, useAppStore } from "../stores/app";
import { RESOLVED_ROOM_TTL_MS, browserLineAvailable, cachedRoomId, collectErrorText, effectiveLine, isAgeRestrictedDetail, isBrowserFailureDetail, isCollecting, isStatusUnknownDetail, isUnauthorizedText, isWaitingDetail, roomCacheKey, roomHost, roomPlatform, sameHost } from "./collect_rules";
import { type CollectLine } from "../stores/settings";
import { STEP_LIMIT_MS, bounded, endVendorSession, type SessionEnder } from "./session_end";
import { cleanUpLeftoverRuntime, holdingLeftoverCleanup } from "./leftover_runtime";

type Store = ReturnType<typeof useAppStore>;
export type ToastKind = "success" | "error" | "tip";

export interface CollectDeps {
  store: Store;
  call: NativeCall;
  toast(kind: ToastKind, title: string, text: string): void;
  t(key: string, params?: Record<string, unknown>): string;
  log(level: string, message: string, data?: unknown): void;
  sessions: SessionEnder;
  /// The vendor's base URL as native commands take it (no trailing "/api").
  serverBaseUrl(): string;
  now?: () => number;
}

interface Attempt {
  seq: number;
  silent: boolean;
  roomCheck: boolean;
  host: string;
  continuationHost?: string;
  settled: boolean;
  waitingShown: boolean;
  unknownShown: boolean;
}

export type CollectDialog =
  | { kind: "stop"; running: boolean }
  | { kind: "line"; line: CollectLine }
  | { kind: "reconnect" };

export const GUARD_INTERVAL_MS = 120_000;

const safely = async <T>(step: () => Promise<T>): Promise<T | { success: false; error: string }> => {
  try {
    return await step();
  } catch (e) {
    return { success: false, error: e instanceof Error ? e.message : String(e) };
  }
};

export class CollectControl {
  readonly dialog = ref<CollectDialog | null>(null);
  manualStop = false;
  connectsInFlight = 0;
  disconnecting = false;
  lastConnected: { host: string; roomId?: string } | null = null;
  private seq = 0;
  private attempt: Attempt | null = null;
  private guardTimer: ReturnType<typeof setInterval> | null = null;
  private guardHost = "";
  private ticking = false;
  private autoEnding = false;

  constructor(private readonly deps: CollectDeps) {}

  private get store() {
    return this.deps.store;
  }
  private now() {
    return (this.deps.now ?? Date.now)();
  }
  private fail(silent: boolean, text: string) {
    if (!silent) this.deps.toast("error", this.deps.t("error"), text);
  }
  private setStatus(status: LiveWsStatus) {
    this.store.setLiveWs(status);
  }
  private errorStatus(detail: string) {
    this.setStatus({ ...this.store.liveWs, status: "error", detail });
  }
  private sessionOpen() {
    return this.openSession() !== null;
  }
  /// The container's session while it is open, else null.
  private openSession() {
    const session = this.store.currentSession;
    return session && session.id && session.status !== "ended" ? session : null;
  }
  private isCurrent(seq: number) {
    return seq === this.seq;
  }
  line(): CollectLine {
    return effectiveLine(this.store.currentRoom, this.store.settings.collectLine);
  }
  currentAttempt(): Readonly<Attempt> | null {
    return this.attempt;
  }

  /// The open vendor session's end as every caller does it, each step
  /// limited in time; a failed step's error goes to the log.
  private endVendorSession(roundAborts: boolean) {
    return endVendorSession(this.deps.sessions, this.store, {
      tag: "collect",
      roundAborts,
      limitMs: STEP_LIMIT_MS,
      warn: (step, error) => this.deps.log("warn", `end ${step} failed`, { error }),
    });
  }

  /// Ends the open session (round, then session) and the runtime. Answers the
  /// session step's error when it failed; round errors are only logged unless
  /// `roundAborts`.
  private endOpenSessionAndRuntime(roundAborts = false): Promise<string | null> {
    return holdingLeftoverCleanup(() => this.endSessionAndRuntime(roundAborts));
  }
  private async endSessionAndRuntime(roundAborts: boolean): Promise<string | null> {
    const ended = await this.endVendorSession(roundAborts);
    if (ended.error) return ended.error;
    const reply = await safely(() => this.deps.call("runtime", "end"));
    if (reply && "snapshot" in reply && reply.snapshot) this.store.setRuntimeSnapshot(reply.snapshot);
    return null;
  }

  // ---------------------------------------------------------------- start

  async start(options: { silent?: boolean } = {}): Promise<void> {
    const silent = Boolean(options.silent);
    const { store, deps } = this;
    const t = deps.t;
    const room = store.currentRoom;
    const platform = roomPlatform(room);
    const host = roomHost(room) || this.lastConnected?.host || "";
    if (!host) return this.fail(silent, t("selectTiktokIdFirst"));
    const settings = store.settings;
    const custom = typeof settings.liveWsAuthorization === "string" ? settings.liveWsAuthorization.trim() : "";
    const token = typeof store.user?.accessToken === "string" ? store.user.accessToken.trim() : "";
    const authorization = custom || (token ? `Bearer ${token}` : "");
    if (!authorization) return this.fail(silent, t("missingAuthorization"));
    const line = this.line();
    const useProxy = settings.useLiveWsProxy ?? true;
    const apiProxyUrl = typeof settings.liveWsApiProxyUrl === "string" ? settings.liveWsApiProxyUrl.trim() : "";
    const wsProxyUrl = typeof settings.liveWsWsProxyUrl === "string" ? settings.liveWsWsProxyUrl.trim() : "";
    if (line === "direct" && useProxy) {
      if (!apiProxyUrl) return this.fail(silent, t("proxyApiUrlRequired"));
      if (!wsProxyUrl) return this.fail(silent, t("proxyWsUrlRequired"));
    }
    if (!silent) this.manualStop = false;
    const seq = ++this.seq;

    const live = store.liveWs;
    const continuing =
      !silent &&
      (((live.status === "connected" || live.status === "reconnecting") && sameHost(live.hostName, host)) ||
        (live.status === "connecting" && this.attempt !== null && sameHost(this.attempt.host, host)));
    const serverBaseUrl = deps.serverBaseUrl();
    const cacheKey = roomCacheKey(platform, host);
    let roomId: string | undefined;
    let resolveNow = false;
    if (!(line === "browser" && !silent)) {
      if (continuing && typeof live.roomId === "string" && live.roomId) roomId = live.roomId;
      else if (line === "direct") roomId = cachedRoomId(store.liveWsResolvedRoomCache, cacheKey, this.now());
      resolveNow = roomId === undefined;
    }

    this.setStatus({ status: "connecting", hostName: host, useProxy, apiProxyUrl, wsProxyUrl });
    store.liveWsDisconnectIntent = null;

    if (resolveNow) {
      const reply = await safely(() =>
        deps.call("liveWs", "resolveLiveUserData", { hostName: host, platform, authorization, serverBaseUrl, useProxy, apiProxyUrl }),
      );
      if (!this.isCurrent(seq)) return;
      const data = reply?.success ? reply.data : null;
      const resolved = typeof data?.roomInfo?.roomId === "string" ? data.roomInfo.roomId : data?.roomInfo?.roomId != null ? String(data.roomInfo.roomId) : "";
      const liveNow = Boolean(data?.isLiveOnline ?? data?.liveOnline);
      const error = !reply?.success && typeof reply?.error === "string" ? reply.error : "";
      if (liveNow && resolved) {
        roomId = resolved;
        store.liveWsResolvedRoomCache[cacheKey] = { roomId: resolved, expiresAt: this.now() + RESOLVED_ROOM_TTL_MS };
      } else if (isUnauthorizedText(error)) {
        const text = collectErrorText(error, t);
        this.errorStatus(text);
        return this.fail(silent, text);
      } else {
        delete store.liveWsResolvedRoomCache[cacheKey];
        if (silent || platform === "douyin") {
          const text = reply?.success ? t("anchorNotLive") : error ? collectErrorText(error, t) : t("liveRoomInfoFailed");
          this.errorStatus(text);
          return this.fail(silent, text);
        }
      }
    }

    const session = this.openSession();
    if (roomId && !continuing && session && session.tiktokRoomId && String(session.tiktokRoomId) !== roomId) {
      if (silent) {
        this.setStatus({ ...store.liveWs, status: "disconnected", detail: t("collectGuardRoomChanged") });
        return;
      }
      const error = await this.endOpenSessionAndRuntime();
      if (!this.isCurrent(seq)) return;
      if (error) {
        this.errorStatus(error);
        return this.fail(silent, error);
      }
    }

    if (!silent) store.clearLiveMessages();
    this.attempt = {
      seq,
      silent,
      roomCheck: roomId === undefined,
      host,
      continuationHost: continuing ? host : undefined,
      settled: false,
      waitingShown: false,
      unknownShown: false,
    };
    const room_ = store.currentRoom;
    const payload = {
      hostName: host,
      platform,
      roomId: line === "direct" ? roomId : undefined,
      tiktokUniqueId: typeof room_?.tiktokUniqueId === "string" ? room_.tiktokUniqueId : undefined,
      roomTiktokId: room_?.tiktokId,
      authorization,
      serverBaseUrl,
      useProxy,
      apiProxyUrl,
      wsProxyUrl,
      collectLine: line,
    };
    this.connectsInFlight++;
    let reply: Awaited<ReturnType<typeof safely<CallAnswer<"liveWs", "connect">>>> | undefined;
    try {
      reply = await safely(() => deps.call("liveWs", "connect", payload));
    } finally {
      this.connectsInFlight--;
    }
    if (!this.isCurrent(seq)) return;
    if (reply?.success) {
      if (reply.roomId) await this.settle(reply.roomId);
      return;
    }
    if (reply && "replaced" in reply && reply.replaced) return;
    const text = collectErrorText(reply?.error, t);
    this.errorStatus(text);
    this.fail(silent, text);
  }

  private async settle(roomId?: string) {
    const attempt = this.attempt;
    if (!attempt || attempt.settled) return;
    attempt.settled = true;
    const { t } = this.deps;
    if (!attempt.silent) this.deps.toast("success", t("success"), t("collectStarted") + (roomId ? ` (${roomId})` : ""));
    if (attempt.roomCheck) await this.roomCheck(attempt.seq, roomId ?? this.store.liveWs.roomId);
  }

  /// After connecting without a known room: a session opened for another
  /// live room is ended with the runtime.
  private async roomCheck(seq: number, roomId: string | undefined) {
    const session = this.openSession();
    if (!roomId || !session || !session.tiktokRoomId || String(session.tiktokRoomId) === String(roomId)) return;
    const { t } = this.deps;
    const error = await this.endOpenSessionAndRuntime();
    if (!error) return this.cleanUpLeftoverRuntime();
    if (this.isCurrent(seq) && isCollecting(this.store.liveWs.status)) {
      this.manualStop = true;
      this.store.liveWsDisconnectIntent = "manual";
      await safely(() => this.deps.call("liveWs", "disconnect"));
      this.deps.toast("error", t("endSessionFailed"), t("collectDisconnected"));
    } else {
      this.deps.toast("error", t("endSessionFailed"), error);
    }
  }

  /// A runtime left from an ended or another session is disposed.
  async cleanUpLeftoverRuntime() {
    await cleanUpLeftoverRuntime(this.store, () => safely(() => this.deps.call("runtime", "dispose")));
  }

  // ------------------------------------------------------- status watcher

  /// Called on every change of the status, detail, room id or host.
  onStatusChange(next: LiveWsStatus, prev: LiveWsStatus | undefined) {
    const { t } = this.deps;
    const attempt = this.attempt;
    if (next.status === "connected") {
      this.lastConnected = { host: String(next.hostName ?? ""), roomId: next.roomId };
      if (prev?.status !== "connected") void this.settle(next.roomId);
      return;
    }
    if (next.status === "connecting") {
      if (!attempt || next.detail === prev?.detail || !isWaitingDetail(next.detail)) return;
      if (attempt.silent) {
        // The guard never waits for a stream to begin.
        this.attempt = null;
        this.seq++;
        void safely(() => this.deps.call("liveWs", "disconnect"));
        return;
      }
      attempt.roomCheck = true;
      if (isStatusUnknownDetail(next.detail)) {
        if (attempt.unknownShown) return;
        attempt.unknownShown = true;
        const hint = this.line() === "browser" ? "browserCollectFailedHint" : "collectLiveStatusUnknownHint";
        this.deps.toast("tip", t("collectLiveStatusUnknown"), t(hint));
      } else {
        if (attempt.waitingShown) return;
        attempt.waitingShown = true;
        this.deps.toast("tip", t("collectWaitingForLive"), t("collectWaitingForLiveHint"));
      }
      return;
    }
    if (next.status === "reconnecting") return;
    this.attempt = null;
    if (next.status !== "disconnected" || prev?.status === "disconnected") return;
    if (isAgeRestrictedDetail(next.detail)) {
      this.manualStop = true;
      this.deps.toast("error", t("browserCollectFailedTitle"), t("browserCollectAgeRestrictedPrompt"));
    } else if (attempt && !attempt.silent && isBrowserFailureDetail(next.detail)) {
      this.deps.toast("error", t("browserCollectFailedTitle"), t("browserCollectFailedHint"));
    }
  }

  // ------------------------------------------------ toggle, cancel, stop

  toggle() {
    if (this.disconnecting) return;
    const status = this.store.liveWs.status;
    if (status === "connecting") return void this.cancel();
    if (status === "connected" || status === "reconnecting") {
      this.dialog.value = { kind: "stop", running: false };
      return;
    }
    return void this.start();
  }

  async cancel() {
    const { t, call } = this.deps;
    this.seq++;
    this.attempt = null;
    this.store.liveWsDisconnectIntent = "manual";
    const reply = await safely(() => call("liveWs", "disconnect"));
    if (reply?.success === false) {
      this.store.liveWsDisconnectIntent = null;
      this.deps.toast("error", t("error"), reply.error ? collectErrorText(reply.error, t) : t("endCollectFailed"));
      return;
    }
    this.manualStop = true;
    this.deps.toast("success", t("success"), t("collectDisconnected"));
  }

  /// The stop confirmation's action.
  confirmStop() {
    return holdingLeftoverCleanup(() => this.stopCollecting());
  }
  private async stopCollecting() {
    const dialog = this.dialog.value;
    if (dialog?.kind !== "stop" || dialog.running) return;
    const { t, call } = this.deps;
    const store = this.store;
    this.dialog.value = { kind: "stop", running: true };
    this.disconnecting = true;
    try {
      this.seq++;
      this.attempt = null;
      const ended = await this.endVendorSession(false);
      let cleanOk = !ended.open || (ended.roundEnded && ended.sessionEnded);
      const snapshot = store.runtimeSnapshot;
      if (snapshot && snapshot.status !== "ended" && snapshot.roundStatus !== "ended") {
        const reply = await bounded(
          safely(() => call("runtime", "end")).then((r) => ({ ok: Boolean(r?.success), error: r?.error, data: r })),
          STEP_LIMIT_MS,
        );
        if (!reply.ok) cleanOk = false;
        const answer = reply.data;
        if (answer && "snapshot" in answer && answer.snapshot) store.setRuntimeSnapshot(answer.snapshot);
      }
      if (isCollecting(store.liveWs.status)) {
        store.liveWsDisconnectIntent = "manual";
        const reply = await safely(() => call("liveWs", "disconnect"));
        if (reply?.success === false) {
          this.dialog.value = { kind: "stop", running: false };
          this.deps.toast("error", t("error"), collectErrorText(reply.error, t) || t("endCollectFailed"));
          return;
        }
      }
      this.dialog.value = null;
      this.manualStop = true;
      if (cleanOk) this.deps.toast("success", t("success"), t("collectDisconnected"));
      else this.deps.toast("error", t("collectDisconnected"), t("manualDisconnectCleanupFailed"));
    } finally {
      this.disconnecting = false;
    }
  }

  /// Collection of the current room ends before another room takes its place
  /// or the room is deleted: `endSession` first (the switch ends the open
  /// vendor round and session there; a delete passes none), then the
  /// runtime's game and both live connections. Answers whether both
  /// disconnects went through.
  async stopForRoomChange(endSession?: () => Promise<void>): Promise<boolean> {
    const { call, log } = this.deps;
    this.seq++;
    this.attempt = null;
    this.manualStop = true;
    this.store.liveWsDisconnectIntent = "manual";
    try {
      if (endSession) await endSession().catch((e) => log("warn", "end session before room change failed", { error: String(e) }));
      await safely(() => call("runtime", "end"));
      const answers = [await safely(() => call("tiktokLive", "disconnect")), await safely(() => call("liveWs", "disconnect"))];
      return answers.every((a) => a?.success !== false);
    } finally {
      this.store.liveWsDisconnectIntent = null;
    }
  }

  // ---------------------------------------------- line switch, reconnect

  switchLine(line: CollectLine) {
    const room = this.store.currentRoom;
    if (line === this.line() || (line === "browser" && !browserLineAvailable(room))) return;
    if (!isCollecting(this.store.liveWs.status)) {
      this.store.setSettings({ collectLine: line });
      return;
    }
    this.dialog.value = { kind: "line", line };
  }

  requestReconnect() {
    if (isCollecting(this.store.liveWs.status)) this.dialog.value = { kind: "reconnect" };
  }

  /// The confirmation of a line switch or a reconnect.
  async confirmRestart() {
    const dialog = this.dialog.value;
    if (!dialog || dialog.kind === "stop") return;
    this.dialog.value = null;
    if (dialog.kind === "line") this.store.setSettings({ collectLine: dialog.line });
    await this.start();
  }

  closeDialog() {
    if (this.dialog.value?.kind === "stop" && this.dialog.value.running) return;
    this.dialog.value = null;
  }

  /// The browser collection window asks to close.
  requestCloseWindow() {
    if (this.disconnecting) return;
    const status = this.store.liveWs.status;
    if (status === "connecting") void this.cancel();
    else if (status === "connected" || status === "reconnecting") this.dialog.value = { kind: "stop", running: false };
  }

  /// The stale prompt's action.
  reconnectFromStalePrompt() {
    if (this.store.liveWs.status === "connecting") return;
    this.store.liveWsStaleReconnectPrompt = false;
    this.toggle();
  }

  // ---------------------------------------------------------------- guard

  /// Restarted whenever the open-session state or the current room changes.
  restartGuard() {
    this.stopGuard();
    if (!this.sessionOpen()) return;
    this.manualStop = false;
    this.guardHost = roomHost(this.store.currentRoom);
    void this.guardTick();
    this.guardTimer = setInterval(() => void this.guardTick(), GUARD_INTERVAL_MS);
  }

  stopGuard() {
    if (this.guardTimer !== null) clearInterval(this.guardTimer);
    this.guardTimer = null;
  }

  async guardTick() {
    try {
      if (roomHost(this.store.currentRoom) !== this.guardHost) return this.stopGuard();
      if (this.manualStop || this.store.liveWsDisconnectIntent === "manual" || this.connectsInFlight > 0) return;
      if (this.ticking || this.disconnecting) return;
      const status = this.store.liveWs.status;
      if (status !== "disconnected" && status !== "error") return;
      this.ticking = true;
      try {
        await this.start({ silent: true });
      } finally {
        this.ticking = false;
      }
    } catch (e) {
      this.deps.log("warn", "[collectGuard] tick failed", { error: e instanceof Error ? e.message : String(e) });
    }
  }

  // ------------------------------------------------- status intake parts

  /// A disconnect whose detail says the stream ended ends the open session
  /// (round errors abort) and the runtime, one at a time.
  async autoEndOnStreamEnd() {
    if (this.autoEnding || !this.sessionOpen()) return;
    this.autoEnding = true;
    try {
      const error = await this.endOpenSessionAndRuntime(true);
      if (error) this.deps.toast("error", this.deps.t("error"), this.deps.t("autoEndSessionLiveEndedFailed"));
    } finally {
      this.autoEnding = false;
    }
  }

  dispose() {
    this.stopGuard();
    this.seq++;
    this.attempt = null;
  }
}
