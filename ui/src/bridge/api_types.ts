// What every method of `window.electronAPI` sends and answers, by group.
// The channel names stay in channels.json; `TYPED_CHANNELS` below names,
// for each typed method, the channel it stands for, and a unit test holds
// the two tables to the same list, so a channel cannot be added on one side
// only and a page cannot call a method without its types.
import type {
  LikeBoardRuntimeState,
  LuckyDrawRuntimeState,
  RuntimeSnapshot,
  VotingToolRuntimeState,
} from "./runtime_snapshot";

export type Unlisten = () => void;

/// A JSON object whose keys the command reads itself (a tool's
/// configuration, a preset); the page that builds it owns its type.
export type JsonObject = Record<string, unknown>;

export interface Done {
  success: true;
}
export interface Failed {
  success: false;
  error?: string;
}
/// The status object most commands answer.
export type Status<T extends object = {}> = (Done & T) | Failed;

/// The answer of every command that runs on the runtime actor.
export interface RuntimeCommandReply {
  success: boolean;
  error?: string;
  snapshot?: RuntimeSnapshot;
  /// runtime_assign_sticker_gift: some changed gifts did not reach the live scores.
  untracked?: boolean;
}

// Records the commands carry.

export interface PreviewWidget {
  label: string;
  url: string;
}
export interface PreviewTarget {
  title: string;
  presetId: string;
  widgets: PreviewWidget[];
  index: number;
}
/// What the main window tells the preview window.
/// `seq`: the sender's stamp, growing with every message; the preview keeps
/// the newest of each kind.
export type PreviewMessage =
  | { type: "theme"; theme: "dark" | "light"; seq?: number }
  | { type: "font-size"; fontSize: string; seq?: number }
  | { type: "language"; language: string; seq?: number }
  | { type: "config-saved"; presetId: string };

export interface SystemInfo {
  platform: string;
  arch: string;
  version: string;
  hostname: string;
}
export interface DeviceInfoData {
  deviceId: string;
  deviceName: string;
  [key: string]: unknown;
}

export interface UpdateRecord {
  currentVersion?: string;
  latestVersion?: string;
  updateAvailable?: boolean;
  required?: boolean;
  selectedNotes?: string[] | string | null;
  notes?: Record<string, string[] | string>;
  [key: string]: unknown;
}
export interface UpdateStatus {
  status: "idle" | "checking" | "available" | "not-available" | "downloading" | "downloaded" | "error" | string;
  manual?: boolean;
  error?: string;
  update?: UpdateRecord;
  progress?: { percent?: number; transferred?: number; total?: number };
  [key: string]: unknown;
}
export interface UpdateCheckPayload {
  serverBaseUrl: string;
  locale: string;
  manual: boolean;
  startup: boolean;
}

/// The vendor connection details every live-room lookup carries.
export interface LiveLookup {
  platform: string;
  authorization?: string;
  serverBaseUrl: string;
  useProxy: boolean;
  apiProxyUrl: string;
}
export interface GiftListEntry {
  id: string | number;
  name?: string;
  diamondCount?: number;
  image?: string;
  [key: string]: unknown;
}
export interface HostProfile {
  nickname?: string;
  uniqueId?: string;
  userId?: string;
  avatarUrl?: string;
  [key: string]: unknown;
}
export interface LiveUserData {
  roomId?: string;
  isLiveOnline?: boolean;
  liveOnline?: boolean;
  roomInfo?: { roomId?: string | number; [key: string]: unknown };
}

export type LiveStatusName = "idle" | "connecting" | "connected" | "reconnecting" | "disconnected" | "error";
export interface LiveWsStatus {
  status: LiveStatusName;
  hostName?: string;
  roomId?: string;
  connectedAt?: number;
  detail?: string;
  [key: string]: unknown;
}
export interface ConnectParams extends LiveLookup {
  hostName: string;
  roomId?: string;
  tiktokUniqueId?: string;
  roomTiktokId?: string;
  wsProxyUrl?: string;
  collectLine?: string;
  [key: string]: unknown;
}
export type ConnectAnswer = { success: true; roomId?: string } | { success: false; error?: string; replaced?: boolean };

export interface RuntimeStatusRecord {
  status?: string;
  mode?: string | null;
  detailKey?: string;
  [key: string]: unknown;
}
export type RuntimeStateMessage = {
  type: "state";
  payload: RuntimeSnapshot;
};
export type RuntimeEventMessage = {
  type: "event";
  payload: JsonObject;
};

export interface LogEntry {
  level: string;
  page: string;
  message: string;
  data: unknown;
}
export type LogBundle = { base64: string; fileName?: string } | { error: string; base64?: undefined };

export interface SecretAnswer {
  success: boolean;
  value?: string | null;
  error?: string;
}

export type ToolAnswer<T> = T | Failed;

/// A tool's commands: each takes the payload its page builds and answers
/// `Answer` (a tool's state or its failure, or an actor's own reply).
type ToolCommands<Answer, Methods extends string> = {
  [M in Methods]: (payload: JsonObject) => Promise<Answer>;
};

// The command methods, by group.

export interface CommandTable {
  widget: {
    openPreview(target: PreviewTarget): Promise<Status>;
    getPreviewTarget(): Promise<PreviewTarget | null>;
    notifyPreview(message: PreviewMessage): Promise<Status>;
    resolveLocalUrl(url: string | { url: string }): Promise<Status<{ url: string; local: boolean }>>;
    setLocalUserToken(payload: { userToken: string | null }): Promise<Status>;
    syncProfileBorderConfig(config: JsonObject): Promise<Status>;
    /// Takes the configuration id alone.
    removeProfileBorderConfig(configId: string): Promise<Status>;
    syncRuntimeLinks(payload: { links: unknown[] }): Promise<Status<{ count?: number }>>;
    syncFountainConfig(config: JsonObject): Promise<Status>;
    pushFountainEvent(event: JsonObject & { kind: "gift" | "like" | "combo_test" }, room?: string | null): Promise<Status>;
    clearFountain(room?: string | null): Promise<Status>;
    syncLabelPrinterConfig(config: JsonObject): Promise<Status>;
    /// Takes the configuration id alone.
    getLabelPrinterClientCount(configId?: string): Promise<Status<{ clients: number }>>;
  };
  app: {
    getVersion(): Promise<string>;
    getSystemInfo(): Promise<SystemInfo>;
    getDeviceInfo(): Promise<DeviceInfoData>;
    setDeviceName(name: string): Promise<Done>;
    openDevTools(): Promise<Status>;
  };
  authSession: {
    updateAccessToken(payload: { accessToken: string }): Promise<Status>;
    clearUserState(): Promise<Done>;
  };
  appUpdate: {
    check(payload: UpdateCheckPayload): Promise<UpdateStatus>;
    download(): Promise<UpdateStatus>;
    install(): Promise<UpdateStatus>;
    dismiss(): Promise<UpdateStatus>;
  };
  tiktokLive: {
    getAvailableGifts(payload: LiveLookup & { roomId: string }): Promise<
      GiftListEntry[] | { success: true; data: GiftListEntry[]; degraded?: boolean } | Failed
    >;
    resolveProfile(payload: LiveLookup & { hostName: string }): Promise<Status<{ data: HostProfile }>>;
    disconnect(): Promise<Failed>;
  };
  liveWs: {
    getStatus(): Promise<LiveWsStatus>;
    connect(params: ConnectParams): Promise<ConnectAnswer>;
    resolveLiveUserData(payload: LiveLookup & { hostName: string }): Promise<Status<{ data: LiveUserData }>>;
    disconnect(): Promise<Done>;
    setDiagnosticsEnabled(enabled: boolean | { enabled: boolean }): Promise<Status<{ enabled: boolean }>>;
  };
  browserCollect: {
    showWindow(): Promise<{ success: boolean }>;
  };
  votingRuntime: ToolCommands<ToolAnswer<VotingToolRuntimeState>, "configure" | "upsertConfig" | "start" | "clear" | "reset"> & {
    /// Takes the configuration id alone.
    removeConfig(configId: string): Promise<ToolAnswer<VotingToolRuntimeState>>;
  };
  luckyDrawRuntime: ToolCommands<
    ToolAnswer<LuckyDrawRuntimeState>,
    "configure" | "upsertConfig" | "removeConfig" | "start" | "reset"
  >;
  likeBoardRuntime: ToolCommands<ToolAnswer<LikeBoardRuntimeState>, "configure" | "start" | "end" | "reset">;
  // The timed features, the check-in and the goals answer their actor's
  // own JSON reply; their pages type what they read of it.
  timerRuntime: ToolCommands<JsonObject, "configure" | "upsertConfig" | "command" | "adjust">;
  giftRankRuntime: ToolCommands<JsonObject, "configure" | "upsertConfig" | "command" | "adjustItem">;
  checkInRuntime: ToolCommands<JsonObject, "configure" | "reset" | "testPush">;
  interactionGoalRuntime: ToolCommands<JsonObject, "configure" | "upsertConfig" | "command" | "setCurrent">;
  runtime: {
    configure(payload: JsonObject): Promise<RuntimeCommandReply>;
    prepare(): Promise<RuntimeCommandReply>;
    start(): Promise<RuntimeCommandReply>;
    // A round the vendor holds as started that the runtime does not play:
    // its start (ms) and what it booked per anchor.
    resumeRound(payload: { roundStartedAt: number; anchorScores: Record<string, number> }): Promise<RuntimeCommandReply>;
    pause(): Promise<RuntimeCommandReply>;
    enterSoloFever(): Promise<RuntimeCommandReply>;
    soloCountdownReset(): Promise<RuntimeCommandReply>;
    soloCountdownStep(): Promise<RuntimeCommandReply>;
    end(): Promise<RuntimeCommandReply>;
    nextRound(): Promise<RuntimeCommandReply>;
    selectAnchor(anchorId: string): Promise<RuntimeCommandReply>;
    updateModeSettings(settings: JsonObject | null): Promise<RuntimeCommandReply>;
    assignStickerGift(payload: JsonObject): Promise<RuntimeCommandReply>;
    assignGift(payload: JsonObject): Promise<RuntimeCommandReply>;
    prepareRevive(payload: JsonObject): Promise<RuntimeCommandReply>;
    readyRevive(): Promise<RuntimeCommandReply>;
    startRevive(): Promise<RuntimeCommandReply>;
    pauseRevive(): Promise<RuntimeCommandReply>;
    setPkWinStreak(value: number): Promise<RuntimeCommandReply>;
    // The runtime takes the sums only for the round it plays.
    setMultiPkRoundAdjustments(payload: { roundNumber: number; adjustments: Record<string, number> }): Promise<RuntimeCommandReply>;
    setPkRoundAdjustments(payload: { roundNumber: number; adjustments: Record<string, number> }): Promise<RuntimeCommandReply>;
    // null: no target of its own.
    setFreeRoundTarget(payload: { enabled: boolean; score: number } | null): Promise<RuntimeCommandReply>;
    setFreeScoreBaseline(baseline: {
      gifts: Record<string, number>;
      votes?: Record<string, unknown> | null;
    }): Promise<RuntimeCommandReply>;
    resumeRevive(): Promise<RuntimeCommandReply>;
    cancelRevive(): Promise<RuntimeCommandReply>;
    finishRevive(result?: string): Promise<RuntimeCommandReply>;
    refreshPresetContext(payload: JsonObject | null): Promise<RuntimeCommandReply>;
    syncLocalWidgetPreview(payload: JsonObject): Promise<Status>;
    getSnapshot(): Promise<RuntimeCommandReply>;
    syncTicketAdjustments(payload: JsonObject): Promise<Status>;
    dispose(): Promise<RuntimeCommandReply>;
  };
  logs: {
    write(entry: LogEntry): Promise<Done>;
    readBundle(): Promise<LogBundle>;
  };
  diagnostics: {
    collect(payload: { serverBaseUrl: string; appProxy: JsonObject }): Promise<JsonObject>;
  };
  files: {
    write(payload: { path: string; base64?: string; text?: string; [key: string]: unknown }): Promise<Status>;
  };
  secretStore: {
    read(payload: { key: string }): Promise<SecretAnswer>;
    write(payload: { key: string; value: string }): Promise<SecretAnswer>;
    delete(payload: { key: string }): Promise<SecretAnswer>;
  };
}

// The event payloads, by group and method.

export interface EventTable {
  widget: { onPreviewTarget: PreviewTarget | null; onPreviewMessage: PreviewMessage };
  appUpdate: { onStatus: UpdateStatus };
  liveWs: { onStatus: LiveWsStatus; onMessage: JsonObject; onProfileBorderAvatarCandidate: JsonObject };
  browserCollect: { onAlert: { type: "captcha" | "age_restricted" | "present" }; onCloseRequest: void };
  votingRuntime: { onState: VotingToolRuntimeState };
  luckyDrawRuntime: { onState: LuckyDrawRuntimeState };
  likeBoardRuntime: { onState: LikeBoardRuntimeState };
  timerRuntime: { onState: JsonObject };
  giftRankRuntime: { onState: JsonObject };
  checkInRuntime: { onState: JsonObject };
  interactionGoalRuntime: { onState: JsonObject };
  runtime: {
    onState: RuntimeStateMessage;
    onEvent: RuntimeEventMessage;
    onStatus: RuntimeStatusRecord;
    onUplinkStatus: RuntimeStatusRecord;
  };
  diagnostics: { onAuthUnauthorized: null };
}

/// The channel behind every typed method (commands and events).
export const TYPED_CHANNELS: {
  [G in keyof CommandTable | keyof EventTable]: {
    [M in
      | (G extends keyof CommandTable ? keyof CommandTable[G] : never)
      | (G extends keyof EventTable ? keyof EventTable[G] : never)]: string;
  };
} = {
  widget: {
    openPreview: "open-widget-preview",
    getPreviewTarget: "get-widget-preview-target",
    notifyPreview: "notify-widget-preview",
    resolveLocalUrl: "resolve-widget-local-url",
    setLocalUserToken: "local-widget-set-user-token",
    syncProfileBorderConfig: "local-widget-sync-profile-border-config",
    removeProfileBorderConfig: "local-widget-remove-profile-border-config",
    syncRuntimeLinks: "local-widget-sync-runtime-links",
    syncFountainConfig: "local-widget-sync-fountain-config",
    pushFountainEvent: "local-widget-push-fountain-event",
    clearFountain: "local-widget-clear-fountain",
    syncLabelPrinterConfig: "local-widget-sync-label-printer-config",
    getLabelPrinterClientCount: "local-widget-label-printer-client-count",
    onPreviewTarget: "widget-preview-target",
    onPreviewMessage: "widget-preview-message",
  },
  app: {
    getVersion: "get-app-version",
    getSystemInfo: "get-system-info",
    getDeviceInfo: "get-device-info",
    setDeviceName: "set-device-name",
    openDevTools: "app-open-devtools",
  },
  authSession: { updateAccessToken: "auth-update-access-token", clearUserState: "auth-clear-user-state" },
  appUpdate: {
    check: "app-update-check",
    download: "app-update-download",
    install: "app-update-install",
    dismiss: "app-update-dismiss",
    onStatus: "app-update-status",
  },
  tiktokLive: {
    getAvailableGifts: "tiktok-live-get-available-gifts",
    resolveProfile: "tiktok-user-resolve-profile",
    disconnect: "tiktok-live-disconnect",
  },
  liveWs: {
    getStatus: "live-ws-get-status",
    connect: "live-ws-connect",
    resolveLiveUserData: "live-ws-resolve-live-user-data",
    disconnect: "live-ws-disconnect",
    setDiagnosticsEnabled: "live-ws-set-diagnostics-enabled",
    onStatus: "live-ws-status",
    onMessage: "live-ws-message",
    onProfileBorderAvatarCandidate: "live-ws-profile-border-avatar-candidate",
  },
  browserCollect: {
    showWindow: "browser-collect-show-window",
    onAlert: "browser-collect-alert",
    onCloseRequest: "browser-collect-close-request",
  },
  votingRuntime: {
    configure: "additional-runtime-voting-configure",
    upsertConfig: "additional-runtime-voting-upsert-config",
    removeConfig: "additional-runtime-voting-remove-config",
    start: "additional-runtime-voting-start",
    clear: "additional-runtime-voting-clear",
    reset: "additional-runtime-voting-reset",
    onState: "additional-runtime-voting-state",
  },
  luckyDrawRuntime: {
    configure: "additional-runtime-lucky-draw-configure",
    upsertConfig: "additional-runtime-lucky-draw-upsert-config",
    removeConfig: "additional-runtime-lucky-draw-remove-config",
    start: "additional-runtime-lucky-draw-start",
    reset: "additional-runtime-lucky-draw-reset",
    onState: "additional-runtime-lucky-draw-state",
  },
  likeBoardRuntime: {
    configure: "additional-runtime-like-board-configure",
    start: "additional-runtime-like-board-start",
    end: "additional-runtime-like-board-end",
    reset: "additional-runtime-like-board-reset",
    onState: "additional-runtime-like-board-state",
  },
  timerRuntime: {
    configure: "additional-runtime-timer-configure",
    upsertConfig: "additional-runtime-timer-upsert-config",
    command: "additional-runtime-timer-command",
    adjust: "additional-runtime-timer-adjust",
    onState: "additional-runtime-timer-state",
  },
  giftRankRuntime: {
    configure: "additional-runtime-gift-rank-configure",
    upsertConfig: "additional-runtime-gift-rank-upsert-config",
    command: "additional-runtime-gift-rank-command",
    adjustItem: "additional-runtime-gift-rank-adjust-item",
    onState: "additional-runtime-gift-rank-state",
  },
  checkInRuntime: {
    configure: "additional-runtime-check-in-configure",
    reset: "additional-runtime-check-in-reset",
    testPush: "additional-runtime-check-in-test-push",
    onState: "additional-runtime-check-in-state",
  },
  interactionGoalRuntime: {
    configure: "additional-runtime-interaction-goal-configure",
    upsertConfig: "additional-runtime-interaction-goal-upsert-config",
    command: "additional-runtime-interaction-goal-command",
    setCurrent: "additional-runtime-interaction-goal-set-current",
    onState: "additional-runtime-interaction-goal-state",
  },
  runtime: {
    configure: "runtime-configure",
    prepare: "runtime-prepare",
    start: "runtime-start",
    resumeRound: "runtime-resume-round",
    pause: "runtime-pause",
    enterSoloFever: "runtime-enter-solo-fever",
    soloCountdownReset: "runtime-solo-countdown-reset",
    soloCountdownStep: "runtime-solo-countdown-step",
    end: "runtime-end",
    nextRound: "runtime-next-round",
    selectAnchor: "runtime-select-anchor",
    updateModeSettings: "runtime-update-mode-settings",
    assignStickerGift: "runtime-assign-sticker-gift",
    assignGift: "runtime-assign-gift",
    prepareRevive: "runtime-prepare-revive",
    readyRevive: "runtime-ready-revive",
    startRevive: "runtime-start-revive",
    pauseRevive: "runtime-pause-revive",
    setPkWinStreak: "runtime-set-pk-win-streak",
    setMultiPkRoundAdjustments: "runtime-set-multi-pk-round-adjustments",
    setPkRoundAdjustments: "runtime-set-pk-round-adjustments",
    setFreeRoundTarget: "runtime-set-free-round-target",
    setFreeScoreBaseline: "runtime-set-free-score-baseline",
    resumeRevive: "runtime-resume-revive",
    cancelRevive: "runtime-cancel-revive",
    finishRevive: "runtime-finish-revive",
    refreshPresetContext: "runtime-refresh-preset-context",
    syncLocalWidgetPreview: "local-widget-sync-runtime-preview",
    getSnapshot: "runtime-get-snapshot",
    syncTicketAdjustments: "runtime-sync-ticket-adjustments",
    dispose: "runtime-dispose",
    onState: "runtime-state",
    onEvent: "runtime-event",
    onStatus: "runtime-status",
    onUplinkStatus: "runtime-uplink-status",
  },
  logs: { write: "log-write", readBundle: "log-read-bundle" },
  diagnostics: { collect: "diagnostics-collect", onAuthUnauthorized: "auth-unauthorized" },
  files: { write: "file-write" },
  secretStore: { read: "secret-store-read", write: "secret-store-write", delete: "secret-store-delete" },
};

// The groups the bridge builds itself, without a channel.

export interface FileFilter {
  name: string;
  extensions: string[];
}
export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  properties?: string[];
}
export interface WindowGroup {
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onMaximizeChange(handler: (maximized: boolean) => void): Unlisten;
}
export interface DialogGroup {
  showSaveDialog(options?: DialogOptions): Promise<{ canceled: false; filePath: string } | { canceled: true }>;
  showOpenDialog(options?: DialogOptions): Promise<{ canceled: boolean; filePaths: string[] }>;
}
type MockRefusal = Promise<{ success: false; error: string }>;
export interface MockLiveWsGroup {
  openWindow(): MockRefusal;
  getState(): MockRefusal;
  connect(): MockRefusal;
  disconnect(): MockRefusal;
  startCollection(): MockRefusal;
  stopCollection(): MockRefusal;
  sendRandomGift(): MockRefusal;
  sendCustomGift(): MockRefusal;
  sendCustomMember(): MockRefusal;
  setAutoSend(): MockRefusal;
  getGiftPool(): Promise<{ success: false; gifts: []; viewers: [] }>;
  onState(handler: (payload: unknown) => void): Unlisten;
  onGenerated(handler: (payload: unknown) => void): Unlisten;
}

type EventMethods<G extends keyof EventTable> = {
  [M in keyof EventTable[G]]: (
    handler: EventTable[G][M] extends void ? () => void : (payload: EventTable[G][M]) => void,
  ) => Unlisten;
};
type GroupOf<G extends string> = (G extends keyof CommandTable ? CommandTable[G] : {}) &
  (G extends keyof EventTable ? EventMethods<G> : {});

export type ChannelGroupName = keyof CommandTable | keyof EventTable;

/// `window.electronAPI` as the bridge builds it.
export type ElectronApi = { [G in ChannelGroupName]: GroupOf<G> } & {
  window: WindowGroup;
  dialog: DialogGroup;
  mockLiveWs: MockLiveWsGroup;
};

export type GroupName = keyof ElectronApi;
export type CommandGroup = keyof CommandTable | "window" | "dialog" | "mockLiveWs";
/// The methods of a group that call something and answer a promise.
export type CommandMethod<G extends GroupName> = {
  [M in keyof ElectronApi[G]]: ElectronApi[G][M] extends (...args: never[]) => Promise<unknown> ? M : never;
}[keyof ElectronApi[G]];
export type EventGroup = keyof EventTable | "window";
export type EventMethod<G extends EventGroup> = G extends keyof EventTable
  ? keyof EventTable[G]
  : "onMaximizeChange";
