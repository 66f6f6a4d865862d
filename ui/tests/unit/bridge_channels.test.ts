import { describe, expect, it, vi } from "vitest";
import { COMMAND_CHANNELS, EVENT_CHANNELS, GROUPS, channelToCommand } from "../../src/bridge/channels";
import { WINDOW_RESIZED_EVENT, buildElectronApi } from "../../src/bridge/electron_api";
import { byName, fakeShell, flush } from "./fake_shell";

// Written down apart from the table, so a slip in either shows.
const COMMANDS = `open_widget_preview get_widget_preview_target notify_widget_preview resolve_widget_local_url
local_widget_set_user_token local_widget_sync_profile_border_config local_widget_remove_profile_border_config
local_widget_sync_runtime_links local_widget_sync_fountain_config local_widget_push_fountain_event
local_widget_clear_fountain local_widget_sync_label_printer_config local_widget_label_printer_client_count
get_app_version get_system_info get_device_info set_device_name app_open_devtools auth_update_access_token
auth_clear_user_state app_update_check app_update_download app_update_install app_update_dismiss
tiktok_live_get_available_gifts tiktok_user_resolve_profile tiktok_live_disconnect live_ws_get_status live_ws_connect
live_ws_resolve_live_user_data live_ws_disconnect live_ws_set_diagnostics_enabled browser_collect_show_window
additional_runtime_voting_configure additional_runtime_voting_upsert_config additional_runtime_voting_remove_config
additional_runtime_voting_start additional_runtime_voting_clear additional_runtime_voting_reset
additional_runtime_lucky_draw_configure additional_runtime_lucky_draw_upsert_config
additional_runtime_lucky_draw_remove_config additional_runtime_lucky_draw_start additional_runtime_lucky_draw_reset
additional_runtime_like_board_configure additional_runtime_like_board_start additional_runtime_like_board_end
additional_runtime_like_board_reset additional_runtime_timer_configure additional_runtime_timer_upsert_config
additional_runtime_timer_command additional_runtime_timer_adjust additional_runtime_gift_rank_configure
additional_runtime_gift_rank_upsert_config additional_runtime_gift_rank_command additional_runtime_gift_rank_adjust_item
additional_runtime_check_in_configure additional_runtime_check_in_reset additional_runtime_check_in_test_push
additional_runtime_interaction_goal_configure additional_runtime_interaction_goal_upsert_config
additional_runtime_interaction_goal_command additional_runtime_interaction_goal_set_current runtime_configure
runtime_prepare runtime_start runtime_resume_round runtime_pause runtime_enter_solo_fever runtime_solo_countdown_reset
runtime_solo_countdown_step runtime_end runtime_next_round runtime_select_anchor runtime_update_mode_settings
runtime_assign_sticker_gift runtime_assign_gift runtime_prepare_revive runtime_ready_revive runtime_start_revive
runtime_pause_revive runtime_set_pk_win_streak runtime_set_multi_pk_round_adjustments runtime_set_pk_round_adjustments
runtime_set_free_round_target runtime_set_free_score_baseline runtime_resume_revive runtime_cancel_revive
runtime_finish_revive runtime_refresh_preset_context local_widget_sync_runtime_preview runtime_get_snapshot
runtime_sync_ticket_adjustments runtime_dispose log_write log_read_bundle diagnostics_collect file_write`.split(/\s+/);

const EVENTS = `widget.onPreviewTarget=widget-preview-target widget.onPreviewMessage=widget-preview-message
appUpdate.onStatus=app-update-status liveWs.onStatus=live-ws-status liveWs.onMessage=live-ws-message
liveWs.onProfileBorderAvatarCandidate=live-ws-profile-border-avatar-candidate browserCollect.onAlert=browser-collect-alert
browserCollect.onCloseRequest=browser-collect-close-request votingRuntime.onState=additional-runtime-voting-state
luckyDrawRuntime.onState=additional-runtime-lucky-draw-state likeBoardRuntime.onState=additional-runtime-like-board-state
timerRuntime.onState=additional-runtime-timer-state giftRankRuntime.onState=additional-runtime-gift-rank-state
checkInRuntime.onState=additional-runtime-check-in-state
interactionGoalRuntime.onState=additional-runtime-interaction-goal-state runtime.onState=runtime-state
runtime.onEvent=runtime-event runtime.onStatus=runtime-status runtime.onUplinkStatus=runtime-uplink-status
diagnostics.onAuthUnauthorized=auth-unauthorized`.split(/\s+/);

describe("channel table", () => {
  it("holds the 21 groups in order, the 98 commands and the 20 events", () => {
    expect(GROUPS).toEqual([
      "window", "widget", "app", "authSession", "appUpdate", "dialog", "tiktokLive", "liveWs", "browserCollect",
      "mockLiveWs", "votingRuntime", "luckyDrawRuntime", "likeBoardRuntime", "timerRuntime", "giftRankRuntime",
      "checkInRuntime", "interactionGoalRuntime", "runtime", "logs", "diagnostics", "files",
    ]);
    expect(COMMAND_CHANNELS.map((c) => channelToCommand(c.channel))).toEqual(COMMANDS);
    expect(new Set(COMMANDS).size).toBe(98);
    expect(EVENT_CHANNELS.map((e) => `${e.group}.${e.method}=${e.event}`)).toEqual(EVENTS);
    for (const c of COMMAND_CHANNELS) expect(GROUPS).toContain(c.group);
  });

  it.each([
    ["additional-runtime-gift-rank-adjust-item", "additional_runtime_gift_rank_adjust_item"],
    ["runtime-set-pk-win-streak", "runtime_set_pk_win_streak"],
    ["nohyphens", "nohyphens"],
  ])("turns channel %s into command %s", (channel, command) => {
    expect(channelToCommand(channel)).toBe(command);
  });
});

describe("electronAPI commands", () => {
  it("sends every plain method's first argument as payload, or nothing", async () => {
    const shell = fakeShell();
    const api = byName(buildElectronApi(shell));
    for (const entry of COMMAND_CHANNELS.filter((c) => !c.form)) {
      shell.calls.length = 0;
      await api[entry.group][entry.method]({ x: 1 });
      expect(shell.calls, entry.method).toEqual([
        { command: channelToCommand(entry.channel), args: entry.keys.length ? { payload: { x: 1 } } : {} },
      ]);
    }
  });

  it.each([
    ["runtime", "selectAnchor", ["a7"], "runtime_select_anchor", { payload: { anchorId: "a7" } }],
    ["runtime", "finishRevive", ["success"], "runtime_finish_revive", { payload: { result: "success" } }],
    ["runtime", "setPkWinStreak", [3], "runtime_set_pk_win_streak", { value: 3 }],
    ["runtime", "setFreeScoreBaseline", [{ gifts: { a: 1 }, votes: { a: 2 } }], "runtime_set_free_score_baseline",
      { payload: { a: 1 }, votes: { a: 2 } }],
    ["widget", "pushFountainEvent", [{ kind: "like" }], "local_widget_push_fountain_event", { payload: { kind: "like" }, room: null }],
    ["widget", "pushFountainEvent", [{ kind: "like" }, "r1"], "local_widget_push_fountain_event", { payload: { kind: "like" }, room: "r1" }],
    ["widget", "clearFountain", [], "local_widget_clear_fountain", { room: null }],
    ["widget", "openPreview", [{ title: "PK", presetId: "p" }], "open_widget_preview",
      { title: "PK", payload: { title: "PK", presetId: "p" } }],
    ["runtime", "syncLocalWidgetPreview", [{ roomId: "1" }], "local_widget_sync_runtime_preview", { payload: { roomId: "1" } }],
    ["tiktokLive", "disconnect", [], "tiktok_live_disconnect", {}],
  ])("%s.%s sends its arguments in their own shape", async (group, method, args, command, sent) => {
    const shell = fakeShell();
    await byName(buildElectronApi(shell))[group][method](...args);
    expect(shell.calls).toEqual([{ command, args: sent }]);
  });

  it("passes answers and refusals on unchanged", async () => {
    const shell = fakeShell();
    shell.answers.set("get_app_version", () => "1.9.1");
    shell.answers.set("file_write", () => Promise.reject("disk full"));
    const api = buildElectronApi(shell);
    await expect(api.app.getVersion()).resolves.toBe("1.9.1");
    await expect(api.files.write({ path: "a.txt" })).rejects.toBe("disk full");
  });

  it("answers the mock group at once without reaching the shell", async () => {
    const shell = fakeShell();
    const api = buildElectronApi(shell);
    const failure = { success: false, error: "mock-live-ws is only available in debug builds" };
    for (const m of ["openWindow", "getState", "connect", "disconnect", "startCollection", "stopCollection",
      "sendRandomGift", "sendCustomGift", "sendCustomMember", "setAutoSend"])
      await expect(byName(api).mockLiveWs[m]()).resolves.toEqual(failure);
    await expect(api.mockLiveWs.getGiftPool()).resolves.toEqual({ success: false, gifts: [], viewers: [] });
    const handler = vi.fn();
    api.mockLiveWs.onState(handler)();
    expect(shell.calls).toEqual([]);
    expect(shell.listeners.size).toBe(0);
  });
});

describe("electronAPI events", () => {
  it("calls the handler with the payload only, until unsubscribed", async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    const off = buildElectronApi(shell).runtime.onState(handler);
    await flush();
    shell.emit("runtime-state", { type: "state", payload: { mode: "pk" } });
    off();
    off();
    shell.emit("runtime-state", { type: "state" });
    expect(handler.mock.calls).toEqual([[{ type: "state", payload: { mode: "pk" } }]]);
  });

  it("leaves no listener behind when unsubscribed before the shell confirmed", async () => {
    const shell = fakeShell({ holdListen: true });
    const handler = vi.fn();
    buildElectronApi(shell).liveWs.onMessage(handler)();
    await shell.confirm();
    shell.emit("live-ws-message", { type: "chat" });
    expect(handler).not.toHaveBeenCalled();
    expect(shell.listeners.get("live-ws-message")?.size ?? 0).toBe(0);
  });

  it("calls the close-request handler without an argument", async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    buildElectronApi(shell).browserCollect.onCloseRequest(handler);
    await flush();
    shell.emit("browser-collect-close-request", { ignored: true });
    expect(handler.mock.calls).toEqual([[]]);
  });
});

describe("window controls and dialogs", () => {
  it("reports the maximised state only when it changes", async () => {
    const shell = fakeShell();
    const states = [true, true, false, true];
    shell.answers.set("plugin:window|is_maximized", () => states.shift());
    const handler = vi.fn();
    buildElectronApi(shell).window.onMaximizeChange(handler);
    await flush();
    for (let i = 0; i < 4; i++) {
      shell.emit(WINDOW_RESIZED_EVENT, {});
      await flush();
    }
    expect(handler.mock.calls).toEqual([[true], [false], [true]]);
  });

  it("answers false when the maximised query fails", async () => {
    const shell = fakeShell();
    shell.answers.set("plugin:window|is_maximized", () => Promise.reject("window not found"));
    await expect(buildElectronApi(shell).window.isMaximized()).resolves.toBe(false);
  });

  it.each([
    [null, { canceled: true, filePaths: [] }],
    ["/tmp/a", { canceled: false, filePaths: ["/tmp/a"] }],
    [["/a", "/b"], { canceled: false, filePaths: ["/a", "/b"] }],
  ])("open dialog choice %j answers %j", async (chosen, answer) => {
    const shell = fakeShell();
    shell.answers.set("plugin:dialog|open", () => chosen);
    const result = await buildElectronApi(shell).dialog.showOpenDialog({
      title: "Pick",
      filters: [{ name: "Sheets", extensions: ["xlsx"], extra: 1 } as any],
      properties: ["openDirectory", "multiSelections"],
    });
    expect(result).toEqual(answer);
    expect(shell.calls[0].args.options).toEqual({
      title: "Pick", defaultPath: undefined, filters: [{ name: "Sheets", extensions: ["xlsx"] }], directory: true, multiple: true,
    });
  });

  it.each([
    [null, { canceled: true }],
    ["/tmp/r.xlsx", { canceled: false, filePath: "/tmp/r.xlsx" }],
  ])("save dialog choice %j answers %j", async (chosen, answer) => {
    const shell = fakeShell();
    shell.answers.set("plugin:dialog|save", () => chosen);
    await expect(buildElectronApi(shell).dialog.showSaveDialog({ title: "Save" })).resolves.toEqual(answer);
  });
});
