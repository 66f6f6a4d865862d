// What every tool panel of the additional-features page shares: the room it
// works on, the guarded load, the debounced save chain, the native
// credentials, the published widget link and the state-event subscription.
// Each piece is one concern; a panel composes the ones it needs.
import { computed, getCurrentScope, onScopeDispose, ref, watch, type ComputedRef, type Ref } from "vue";
import type { CommandMethod, EventMethod, JsonObject } from "../../../bridge/api_types";
import type { EventHandler } from "../../../bridge/native";
import { serverBaseUrl, vendorRequest, type RequestOptions } from "../../../api/client";
import { BRIDGE_NOT_READY, callGroup, logWrite, subscribe } from "../../../api/native";
import { copyWidgetLink } from "../../../live/link_copy";
import { answerFailureText, t } from "../../../i18n";
import { shownWidgetLink } from "../../../live/use_collect";
import { widgetLinkSlot } from "../../../live/widget_link_slot";
import { copyToastText, type ResolveRequest } from "../../../live/widget_links";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";

// ---- room binding

/// The shell's current room as a panel uses it: the TikTok id keys every
/// request and command, the unique id goes into every write. Without a room
/// the panel shows only its select-a-room hint.
export function useRoomBinding() {
  const store = useAppStore();
  const roomTiktokId = computed(() => String(store.currentRoom?.tiktokId ?? "").trim());
  const roomUniqueId = computed(() => String(store.currentRoom?.tiktokUniqueId ?? "").trim());
  const hasRoom = computed(() => roomTiktokId.value !== "");
  return { roomTiktokId, roomUniqueId, hasRoom };
}

/// "<path>?roomTiktokId=<id>", the id URI-encoded.
export const roomPath = (path: string, roomTiktokId: string) => `${path}?roomTiktokId=${encodeURIComponent(roomTiktokId)}`;
/// "<base>/<id>[/<tail>]", the id as one path segment.
export const recordPath = (base: string, id: string, tail = "") => `${base}/${encodeURIComponent(id)}${tail ? "/" + tail : ""}`;

// ---- vendor calls

/// Thrown by `vendorData` with the text a toast shows.
export class ToolRequestError extends Error {}

/// The `data` of a vendor answer; a failed answer throws its error text
/// (else the text of `fallbackKey`).
export async function vendorData<T = unknown>(path: string, fallbackKey: string, options: RequestOptions = {}): Promise<T> {
  const answer = await vendorRequest<T>(path, options);
  if (!answer.success) throw new ToolRequestError(answerFailureText(answer, fallbackKey));
  return answer.data as T;
}

/// The text of any failure a panel caught.
export const toolFailureText = (error: unknown, fallbackKey: string) =>
  error instanceof Error && error.message ? error.message : t(fallbackKey);

/// The tool record every vendor route answers; `configJson` holds the settings.
export interface ToolRecord {
  id: string;
  widgetToken: string;
  roomTiktokId?: string;
  configJson?: string;
  displayOrder?: number | null;
}

/// A record as the vendor sent it, or null when it has no id.
export function readToolRecord(value: unknown): ToolRecord | null {
  if (!value || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (raw.id == null || String(raw.id) === "") return null;
  const record: ToolRecord = { id: String(raw.id), widgetToken: typeof raw.widgetToken === "string" ? raw.widgetToken : "" };
  if (typeof raw.roomTiktokId === "string") record.roomTiktokId = raw.roomTiktokId;
  if (typeof raw.configJson === "string") record.configJson = raw.configJson;
  if ("displayOrder" in raw) record.displayOrder = typeof raw.displayOrder === "number" ? raw.displayOrder : null;
  return record;
}

/// The settings object of `configJson`; {} when absent or unparsable.
export function parseConfigJson(text: unknown): Record<string, unknown> {
  if (typeof text !== "string" || !text) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// ---- generation-guarded loading

/// Each load takes a new number; answers for an older one are dropped.
export class LoadGeneration {
  private value = 0;
  next(): number {
    return ++this.value;
  }
  /// Drops every load in flight (the panel left, the room changed).
  bump() {
    this.value++;
  }
  isCurrent(generation: number): boolean {
    return generation === this.value;
  }
}

export interface PanelLoadOptions {
  room: Ref<string> | ComputedRef<string>;
  /// Writes a pending edit of the room being left.
  flush: () => Promise<void>;
  /// Forgets the old room's records and state.
  reset: () => void;
  /// Loads `room`; `current()` turns false once the load is stale.
  load: (room: string, current: () => boolean) => Promise<void>;
  /// The key of the toast text when the load fails without an error text.
  failedKey: string;
  /// The key of the toast's title, when the tool has its own.
  failedTitleKey?: string;
}

/// Loads when shown and again on every change of the room, after flushing
/// the old room's pending save; `loading` and `failed` drive the panel's
/// loading and retry views.
export function usePanelLoad(options: PanelLoadOptions) {
  const generation = new LoadGeneration();
  const loading = ref(false);
  const failed = ref(false);
  const toasts = useToasts();
  async function reload() {
    const room = options.room.value;
    const gen = generation.next();
    options.reset();
    failed.value = false;
    if (!room) {
      loading.value = false;
      return;
    }
    loading.value = true;
    try {
      await options.load(room, () => generation.isCurrent(gen));
    } catch (error) {
      if (!generation.isCurrent(gen)) return;
      failed.value = true;
      toasts.show("error", t(options.failedTitleKey ?? "error"), toolFailureText(error, options.failedKey));
    } finally {
      if (generation.isCurrent(gen)) loading.value = false;
    }
  }
  watch(
    () => options.room.value,
    async (_now, before) => {
      if (before !== undefined) await options.flush().catch(() => {});
      await reload();
    },
    { immediate: true },
  );
  if (getCurrentScope()) onScopeDispose(() => generation.bump());
  return { loading, failed, reload, generation };
}

// ---- auto-save

export type ToolSaveState = "saved" | "pending" | "saving" | "failed";

/// The message key of a save state under the settings.
export const saveStateKey = (state: ToolSaveState) =>
  state === "saved" ? "autoSaved" : state === "failed" ? "autoSaveFailed" : "autoSaving";

export interface AutoSaveTimers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}
const realTimers: AutoSaveTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface AutoSaveOptions {
  delayMs: number;
  /// Writes one configuration. `unchanged()` is true while no edit of it
  /// came after the write began: only then may the answer replace the
  /// local settings. Throws the toast's text on failure.
  write: (key: string, unchanged: () => boolean) => Promise<void>;
  /// Called after a failed write with its text (the panel's toast).
  failed?: (key: string, text: string) => void;
  timers?: AutoSaveTimers;
}

/// Debounced writes, one after another in one chain per panel, keyed by
/// configuration (single-configuration tools use one key). An edit during a
/// write schedules another write; a failed write keeps the edit dirty.
export function useAutoSave(options: AutoSaveOptions) {
  const timers = options.timers ?? realTimers;
  const states = ref<Record<string, ToolSaveState>>({});
  const edits = new Map<string, number>();
  const written = new Map<string, number>();
  let handle: unknown = null;
  let chain: Promise<void> = Promise.resolve();
  let disposed = false;

  const dirtyKeys = () => [...edits.keys()].filter((key) => edits.get(key) !== written.get(key));
  const stateOf = (key = "") => states.value[key] ?? "saved";

  function schedule() {
    if (handle !== null) timers.clear(handle);
    handle = timers.set(() => {
      handle = null;
      void flush();
    }, options.delayMs);
  }

  /// An edit of `key`: marks it dirty and restarts the debounce.
  function markDirty(key = "") {
    if (disposed) return;
    edits.set(key, (edits.get(key) ?? 0) + 1);
    states.value = { ...states.value, [key]: "pending" };
    schedule();
  }

  async function writeOne(key: string) {
    const stamp = edits.get(key) ?? 0;
    if (written.get(key) === stamp) return;
    states.value = { ...states.value, [key]: "saving" };
    try {
      await options.write(key, () => (edits.get(key) ?? 0) === stamp);
      written.set(key, stamp);
      states.value = { ...states.value, [key]: edits.get(key) === stamp ? "saved" : "pending" };
    } catch (error) {
      states.value = { ...states.value, [key]: "failed" };
      options.failed?.(key, toolFailureText(error, "autoSaveFailed"));
    }
  }

  /// Writes every dirty configuration (or only `key`) at once, after the
  /// writes already queued; resolves when they are done.
  function flush(key?: string): Promise<void> {
    if (handle !== null && key === undefined) {
      timers.clear(handle);
      handle = null;
    }
    chain = chain.then(async () => {
      for (const k of key === undefined ? dirtyKeys() : dirtyKeys().filter((d) => d === key)) await writeOne(k);
    });
    return chain;
  }

  /// Forgets every edit (a new room, a reloaded list) without writing.
  function forget() {
    if (handle !== null) timers.clear(handle);
    handle = null;
    edits.clear();
    written.clear();
    states.value = {};
  }

  const isDirty = (key = "") => dirtyKeys().includes(key);
  const anyPending = computed(() => Object.values(states.value).some((s) => s === "pending" || s === "saving"));

  if (getCurrentScope())
    onScopeDispose(() => {
      if (handle !== null) timers.clear(handle);
      handle = null;
      disposed = true;
    });
  return { states, stateOf, markDirty, flush, forget, isDirty, anyPending };
}
export type AutoSave = ReturnType<typeof useAutoSave>;

// ---- the widget server's copy

/// Pushes at most once per `ms`: a first push at once, then one more at the
/// end of the interval when something changed meanwhile. `flush` sends a
/// push still due (the panel leaving, the room changing).
export function useThrottledPush(send: () => void, ms = 100) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let again = false;
  function push() {
    if (timer) {
      again = true;
      return;
    }
    send();
    timer = setTimeout(() => {
      timer = null;
      if (again) {
        again = false;
        push();
      }
    }, ms);
  }
  function flush() {
    if (timer) clearTimeout(timer);
    timer = null;
    if (again) send();
    again = false;
  }
  if (getCurrentScope()) onScopeDispose(flush);
  return { push, flush };
}

/// One record per room whose settings the local widget server also keeps
/// (the fountain, the label printer): loaded and pushed, every edit pushed
/// at most once per 100 ms and written 800 ms after the last one; the
/// write's answer is taken over (and pushed) when it differs and no edit
/// came meanwhile.
export interface RelayConfigOptions<C> {
  base: string;
  command: "syncFountainConfig" | "syncLabelPrinterConfig";
  logTag: string;
  defaults: () => C;
  normalise: (value: unknown) => C;
  body: (c: C, uniqueId: string) => object;
  /// The title of a failed write's toast, and the fallback texts.
  titleKey: string;
  saveFailedKey: string;
  loadFailedKey: string;
  /// More to forget when the room changes.
  reset?: () => void;
  loaded?: () => void;
}

export function useRelayConfig<C extends object>(o: RelayConfigOptions<C>) {
  const toasts = useToasts();
  const { roomTiktokId, roomUniqueId } = useRoomBinding();
  const record = ref<ToolRecord | null>(null);
  const config = ref(o.defaults()) as Ref<C>;
  function pushNow() {
    const r = record.value;
    if (!r) return;
    const payload = { configId: r.id, roomTiktokId: r.roomTiktokId || roomTiktokId.value, widgetToken: r.widgetToken, config: { ...config.value } };
    void callGroup("widget", o.command, payload as JsonObject).catch((e) => logWrite("warn", o.logTag, "widget sync failed", String(e)));
  }
  const { push, flush: flushPush } = useThrottledPush(pushNow);
  const save = useAutoSave({
    delayMs: 800,
    async write(_key, unchanged) {
      const r = record.value;
      if (!r) return;
      const stored = readToolRecord(
        await vendorData(recordPath(o.base, r.id), o.saveFailedKey, { method: "PUT", body: o.body(config.value, roomUniqueId.value) }),
      );
      if (!stored || record.value?.id !== r.id) return;
      record.value = stored;
      const answered = o.normalise(parseConfigJson(stored.configJson));
      if (unchanged() && JSON.stringify(answered) !== JSON.stringify(config.value)) {
        config.value = answered;
        push();
      }
    },
    failed: (_key, text) => toasts.show("error", t(o.titleKey), text),
  });
  const load = usePanelLoad({
    room: roomTiktokId,
    flush: async () => {
      flushPush();
      await save.flush();
    },
    reset() {
      save.forget();
      record.value = null;
      config.value = o.defaults();
      o.reset?.();
    },
    failedKey: o.loadFailedKey,
    async load(room, current) {
      const stored = readToolRecord(await vendorData(roomPath(o.base, room), o.loadFailedKey));
      if (!current()) return;
      record.value = stored;
      config.value = o.normalise(parseConfigJson(stored?.configJson));
      pushNow();
      o.loaded?.();
    },
  });
  /// Takes an edit (normalised); nothing happens when the write body stays the same.
  function edit(next: C) {
    const normal = o.normalise(next);
    if (JSON.stringify(o.body(normal, "")) === JSON.stringify(o.body(config.value, ""))) return;
    config.value = normal;
    push();
    save.markDirty();
  }
  if (getCurrentScope())
    onScopeDispose(() => {
      flushPush();
      void save.flush();
    });
  return { record, config, save, load, edit, push, flushPush };
}

// ---- native commands

export interface NativeCredentials {
  accessToken: string;
  serverBaseUrl: string;
}

/// The pair every native tool command carries; null without an access token
/// (then no native command is sent).
export function nativeCredentials(): NativeCredentials | null {
  const token = String(useAppStore().user?.accessToken ?? "").trim();
  return token ? { accessToken: token, serverBaseUrl: serverBaseUrl() } : null;
}

export type ToolRuntimeGroup =
  | "votingRuntime"
  | "timerRuntime"
  | "giftRankRuntime"
  | "checkInRuntime"
  | "interactionGoalRuntime"
  | "luckyDrawRuntime"
  | "likeBoardRuntime";

/// Sends a tool command with the credentials added to its payload. Answers
/// null when nothing was sent (no access token, or no bridge outside the
/// desktop shell); a thrown call answers a failure with its text.
export async function callTool<G extends ToolRuntimeGroup>(
  group: G,
  method: CommandMethod<G>,
  payload: JsonObject,
): Promise<JsonObject | null> {
  const creds = nativeCredentials();
  if (!creds) return null;
  try {
    // The tool groups take one JSON payload each, so the call is typed by group only.
    const call = callGroup as unknown as (g: G, m: CommandMethod<G>, p: JsonObject) => Promise<unknown>;
    const answer = await call(group, method, { ...payload, ...creds });
    if (answer && typeof answer === "object") {
      const object = answer as JsonObject;
      if (object.success === false && object.error === BRIDGE_NOT_READY) return null;
      return object;
    }
    return {};
  } catch (error) {
    logWrite("warn", "additional-features", `${group}.${String(method)} failed`, String(error));
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
}

/// The error text of a refused answer, or null when it succeeded.
export function refusal(answer: JsonObject | null): string | null {
  if (!answer || answer.success !== false) return null;
  return typeof answer.error === "string" ? answer.error : "";
}

/// The per-configuration states of an answer or event: `runtimes`, or the
/// `runtimes` inside `state`.
export function runtimesOf(answer: unknown): Record<string, JsonObject> {
  if (!answer || typeof answer !== "object") return {};
  const object = answer as JsonObject;
  const direct = object.runtimes;
  if (direct && typeof direct === "object" && !Array.isArray(direct)) return direct as Record<string, JsonObject>;
  const state = object.state;
  if (state && typeof state === "object") return runtimesOf(state);
  return {};
}

// ---- the tool's state event

/// Subscribes to the tool's state event while the panel is shown.
export function useToolStateEvent<G extends ToolRuntimeGroup & keyof import("../../../bridge/api_types").EventTable>(
  group: G,
  handler: EventHandler<G, EventMethod<G>>,
) {
  const stop = subscribe(group, "onState" as EventMethod<G>, handler);
  if (getCurrentScope()) onScopeDispose(stop);
  return stop;
}

// ---- the widget link slot

/// Widget pages of the tools and the view types the vendor resolves them as.
export const TOOL_WIDGETS = {
  voting_tool: { path: "/widget_votes_tool/index.html", viewType: "voting_tool", localKind: "voting-tool" },
  lucky_draw: { path: "/widget_lucky_draw/index.html", viewType: "lucky_draw", localKind: "lucky-draw" },
  like_board: { path: "/widget_like_board/index.html", viewType: "like_board", localKind: "like-board" },
  profile_border: { path: "/widget_profile_border/index.html", viewType: "profile_border", localKind: "profile-border" },
  fountain: { path: "/widget_fountain/index.html", viewType: "fountain", localKind: "fountain" },
  label_printer: { path: "/widget_label_printer/index.html", viewType: "label_printer", localKind: "label-printer" },
  // These read their state from the vendor service: no local link record.
  timer: { path: "/widget_timer/index.html", viewType: "timer", localKind: "" },
  gift_rank: { path: "/widget_gift_rank/index.html", viewType: "gift_rank", localKind: "" },
  interaction_goal: { path: "/widget_interaction_goal/index.html", viewType: "interaction_goal", localKind: "" },
  check_in: { path: "/widget_check_in/index.html", viewType: "check_in", localKind: "" },
  merge_rank: { path: "/widget_merge_rank/index.html", viewType: "merge_rank", localKind: "" },
  lucky_fans: { path: "/widget_lucky_fans/index.html", viewType: "lucky_fans", localKind: "" },
} as const;
export type ToolWidget = keyof typeof TOOL_WIDGETS;

export interface ToolLinkSource {
  widget: ToolWidget;
  configId: string;
  widgetToken: string;
  /// Added to the resolved link ("type=1": the team board of the same widget).
  query?: string;
  /// The live room whose events the widget shows, for the widgets the local
  /// server relays the room's events to (fountain, label printer): the
  /// server hands a widget only the events of the room its link names.
  roomTiktokId?: string;
}

export interface ToolLinkCopy {
  /// The copy toast of the shared kind ("timerMain", …), or the tool's own
  /// success title and text keys.
  kind?: string;
  showResolution?: boolean;
  /// The size the notice names, when the tool computes it.
  resolution?: string;
  successKeys?: { title: string; text: string };
  failureKey: string;
  /// The failed copy's title, when the tool has its own.
  failureTitleKey?: string;
}

/// Resolves the selected configuration's link and publishes it to the
/// status bar's widget-link slot while the panel is shown; the slot is
/// cleared when there is no link and when the panel goes.
export function useToolWidgetLink(source: () => ToolLinkSource | null, copy: () => ToolLinkCopy) {
  const store = useAppStore();
  const url = ref("");
  let ask = 0;
  async function refresh() {
    const mine = ++ask;
    const s = source();
    if (!s || !s.configId || !s.widgetToken) {
      url.value = "";
      publish();
      return;
    }
    const widget = TOOL_WIDGETS[s.widget];
    const request: ResolveRequest = {
      viewType: widget.viewType,
      configId: s.configId,
      widgetToken: s.widgetToken,
      language: String(store.settings.language ?? ""),
      kind: widget.localKind,
      userToken: store.user?.id != null ? String(store.user.id) : null,
      roomId: s.roomTiktokId?.trim() || (store.currentRoom?.id != null ? String(store.currentRoom.id) : null),
    };
    const shown = await shownWidgetLink(request).catch(() => "");
    if (mine !== ask) return;
    url.value = shown && s.query ? `${shown}${shown.includes("?") ? "&" : "?"}${s.query}` : shown;
    publish();
  }
  async function copyLink(): Promise<boolean> {
    if (!url.value) return false;
    const c = copy();
    if (c.successKeys) {
      const keys = c.successKeys;
      try {
        await navigator.clipboard.writeText(url.value);
      } catch {
        useToasts().show("error", t(c.failureTitleKey ?? "error"), t(c.failureKey));
        return false;
      }
      useToasts().show("success", t(keys.title), t(keys.text));
      return true;
    }
    if (c.kind && c.showResolution === false) {
      try {
        await navigator.clipboard.writeText(url.value);
      } catch {
        useToasts().show("error", t(c.failureTitleKey ?? "error"), t(c.failureKey));
        return false;
      }
      useToasts().show("success", t("widgetLinkCopySuccessTitle"), copyToastText(t, c.kind, { showResolution: false }));
      return true;
    }
    return copyWidgetLink({ url: url.value, kind: c.kind, resolution: c.resolution, failureKey: c.failureKey, failureTitleKey: c.failureTitleKey });
  }
  function publish() {
    widgetLinkSlot.value = url.value ? { url: url.value, copy: copyLink } : null;
  }
  watch(
    () => {
      const s = source();
      return [s?.widget, s?.configId, s?.widgetToken, s?.query, s?.roomTiktokId, store.settings.language, store.user?.accessToken, store.currentRoom?.id];
    },
    () => void refresh(),
    { immediate: true },
  );
  if (getCurrentScope())
    onScopeDispose(() => {
      ask++;
      if (widgetLinkSlot.value?.copy === copyLink) widgetLinkSlot.value = null;
    });
  return { url, copy: copyLink, refresh };
}

// ---- small readers the normalisers share

/// A number rounded and clamped; anything that is not a number reads `fallback`.
export function clampInt(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === "number" ? value : NaN;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}
export const unlessFalse = (value: unknown) => value !== false;
export const onlyIfTrue = (value: unknown) => value === true;
/// A text cut to `max` code points (a character is never split).
export function clippedText(value: unknown, max: number): string {
  const text = typeof value === "string" ? value : value == null ? "" : String(value);
  return Array.from(text).slice(0, max).join("");
}
