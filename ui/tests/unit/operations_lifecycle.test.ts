import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { isRuntimeSnapshot } from "../../src/bridge/runtime_snapshot";
import { Generation, autoEndKey, createdNextFromRounds, displayedRoundStatus, snapshotMatches, startRecovery } from "../../src/pages/operations/shared/lifecycle";
import { roundRecordOf } from "../../src/domain/round_records/round_bodies";
import { applyRoundAnswer, normalizeSession, type Session } from "../../src/domain/session";
import { chaseTarget, roundTargetPayload, shownPhase, soloLevel, pressGate } from "../../src/pages/operations/shared/mode_rules";
import { matchGiftRecords } from "../../src/pages/operations/shared/gift_assignment";
import { acceptWidgetMessage, WIDGET_ORIGIN } from "../../src/components/widget_messages";
import { parseAmount } from "../../src/pages/operations/shared/use_ticket_adjustments";
import * as fx from "./fixtures";

const running = normalizeSession({ id: "s1", presetId: "p1", gameMode: "FREE", status: "RUNNING", currentRound: 2 }) as Session;

describe("session and round status", () => {
  it("reads the vendor's session and applies round answers", () => {
    expect(running).toMatchObject({ id: "s1", mode: "free", status: "running", currentRound: 2 });
    expect(normalizeSession({ id: 3, gameMode: "SOMETHING", status: "PAUSED", currentRound: 0 })).toMatchObject({ mode: "sticker", status: "idle", currentRound: 1 });
    expect(normalizeSession({ gameMode: "FREE" })).toBeNull();
    expect(applyRoundAnswer(running, { sessionStatus: "RUNNING", currentRound: 3, roundId: "r3", roundStatus: "IDLE" })).toMatchObject({ currentRound: 3, currentRoundId: "r3", currentRoundStatus: "idle" });
  });

  it.each([
    ["running", { roundStatus: "running" }, running, "running"],
    ["connecting counts as idle", { roundStatus: "connecting" }, running, "idle"],
    ["idle snapshot, session paused", { roundStatus: "idle" }, { ...running, currentRoundStatus: "paused" }, "paused"],
    ["session ended, snapshot running", { roundStatus: "running" }, { ...running, status: "ended" }, "idle"],
    ["session ended, snapshot ended", { roundStatus: "ended" }, { ...running, status: "ended" }, "ended"],
    ["session idle", { roundStatus: "running" }, { ...running, status: "idle" }, "idle"],
  ])("shows %s", (_name, snap, session, shown) => {
    expect(displayedRoundStatus(fx.snapshot(snap), session as Session)).toBe(shown);
  });

  it("counts a snapshot only for its mode, preset, session and round", () => {
    const snap = fx.snapshot({ mode: "free", configId: "p1", sessionId: "s1", currentRound: 2 });
    expect(snapshotMatches(snap, { mode: "free", presetId: "p1", session: running })).toBe(true);
    expect(snapshotMatches(snap, { mode: "free", presetId: "p1", session: running, round: 3 })).toBe(false);
    expect(snapshotMatches(fx.snapshot({ ...snap, sessionId: "s0" }), { mode: "free", presetId: "p1", session: running })).toBe(false);
    expect(snapshotMatches(snap, { mode: "solo", presetId: "p1", session: null })).toBe(false);
    expect(snapshotMatches(snap, { mode: "free", presetId: "p1", session: null })).toBe(true);
    expect(snapshotMatches(snap, { mode: "free", presetId: "p1", session: null, round: 2 })).toBe(false);
  });

  it("drops answers of older requests", () => {
    const g = new Generation();
    const first = g.next();
    const second = g.next();
    expect([g.isCurrent(first), g.isCurrent(second)]).toEqual([false, true]);
  });
});

describe("automatic round end", () => {
  const ended = fx.snapshot({ sessionId: "s1", currentRound: 2, roundStatus: "ended" });
  const base = { session: running, status: "ended" as const, snapshot: ended, marked: new Set<string>(), inFlight: new Set<string>(), pendingNext: null };
  it.each([
    ["the runtime ended the round", {}, "s1:2"],
    ["the host already ended it", { marked: new Set(["s1:2"]) }, null],
    ["a post is in flight", { inFlight: new Set(["s1:2"]) }, null],
    ["the host created this round next", { pendingNext: { sessionId: "s1", round: 2 } }, null],
    ["the snapshot is another session's", { snapshot: fx.snapshot({ ...ended, sessionId: "s9" }) }, null],
    ["the round numbers differ", { snapshot: fx.snapshot({ ...ended, currentRound: 1 }) }, null],
    ["the round still runs", { status: "running" as const }, null],
    ["the vendor already ended it", { session: { ...running, currentRoundStatus: "ended" as const } }, null],
  ])("when %s: %s", (_name, change, key) => {
    expect(autoEndKey({ ...base, ...change })).toBe(key);
  });
});

describe("start recovery and records", () => {
  it("continues a running round, creates the next after an ended one, gives up otherwise", () => {
    expect(startRecovery([])).toEqual({ kind: "unrecoverable" });
    expect(startRecovery([{ roundNumber: 1, status: "ENDED" }, { roundNumber: 2, status: "RUNNING" }])).toEqual({ kind: "running" });
    expect(startRecovery([{ roundNumber: 2, status: "ENDED" }, { roundNumber: 1, status: "RUNNING" }])).toEqual({ kind: "createNext" });
    expect(startRecovery([{ roundNumber: 1, status: "PAUSED" }])).toEqual({ kind: "unrecoverable" });
    expect(createdNextFromRounds([{ id: "r2", roundNumber: 2, status: "IDLE" }, { roundNumber: 1, status: "ENDED" }])).toMatchObject({ currentRound: 2, roundId: "r2", roundStatus: "IDLE" });
    expect(createdNextFromRounds([{ roundNumber: 2, status: "IDLE", anchors: [{ score: 5 }] }, { roundNumber: 1, status: "ENDED" }])).toBeNull();
  });

  it("posts the ended record of the round, else the live values", () => {
    const snap = fx.snapshot({
      roundStatus: "ended", currentRound: 2, activeAnchorId: "b", anchors: [{ id: "a", name: "Ann" }, { id: "b", name: "Bo" }],
      progress: 0.5, free: { currentRoundScore: 9, roundRecords: [{ roundNumber: 2, anchorId: "a", anchorName: "Ann", score: 120, targetScoreEnabled: true, targetScore: 100, progressAtEnd: 1 }] },
    });
    const record = roundRecordOf("free", snap);
    expect(record).toMatchObject({ anchorId: "a", anchorName: "Ann", gameMode: "free" });
    expect(JSON.parse(record.detailJson as string)).toMatchObject({ giftScore: 120, targetScore: 100, targetReached: true, progressAtEnd: 1 });
    const live = roundRecordOf("free", fx.snapshot({ ...snap, roundStatus: "running" }));
    expect(JSON.parse(live.detailJson as string)).toMatchObject({ anchorId: "b", giftScore: 9, targetReached: true });
  });
});

describe("free and solo rules", () => {
  it.each([
    ["the gap to the next higher score", { a: 100, b: 80, c: 80 }, "b", 50, "fixed", 20],
    ["the fixed target at the top", { a: 100, b: 80 }, "a", 50, "fixed", 50],
    ["no target at the top with the free fallback", { a: 100, b: 80 }, "a", 50, "free", null],
    ["the fixed target when nobody scored", { a: 0, b: 0 }, "a", 50, "free", 50],
    ["the fixed target without scores", null, "a", 50, "fixed", 50],
  ])("chase gives %s", (_name, scores, selected, fixed, fallback, target) => {
    expect(chaseTarget(scores as any, selected, fixed, fallback as any)).toBe(target);
  });

  it("always sends the round target command a payload the runtime reads", () => {
    expect(roundTargetPayload(true, "chase", null)).toEqual({ enabled: false, score: 0 });
    expect(roundTargetPayload(true, "chase", 20)).toEqual({ enabled: true, score: 20 });
    expect(roundTargetPayload(true, "fixed", 20)).toBeNull();
  });

  it.each([
    [250, "stage", "lv3"], [300, "stage", "breakthrough"], [99, "stage", "lv1"], [100, "stage", "lv2"],
    [150, "free", "lv2"], [300, "free", "lv3"],
  ])("solo score %d in %s sub-mode is %s", (score, subMode, level) => {
    const config = { subMode, stage: { level1Score: 100, level2Score: 200, level3Score: 300 }, free: { level2Score: 150, level3Score: 300 } };
    expect(soloLevel(score, config)).toBe(level);
  });

  it("never shows a lower phase than the runtime's", () => {
    expect(shownPhase("fever", "lv1")).toBe("fever");
    expect(shownPhase("lv3", "lv2")).toBe("lv3");
    expect(shownPhase(undefined, "lv2")).toBe("lv2");
  });

  it("takes one countdown step of two pressed 200 ms apart", () => {
    let now = 1000;
    const gate = pressGate(300, () => now);
    expect(gate()).toBe(true);
    now += 200;
    expect(gate()).toBe(false);
    now += 200;
    expect(gate()).toBe(true);
  });

  it("reads ticket amounts strictly", () => {
    expect([parseAmount("abc"), parseAmount("-50"), parseAmount(" 12 "), parseAmount(""), parseAmount("1e3")]).toEqual([null, -50, 12, null, null]);
  });
});

describe("gift records and widget messages", () => {
  it("matches details by record id, message id or combo group", () => {
    const records = [{ id: "r1", msgId: "m1" }, { id: "r2", groupId: "g", userId: "u", giftId: "5" }, { id: "r3", logId: "m3" }];
    expect(matchGiftRecords([{ messageId: "m1" }, { messageId: "x", isCombo: true, groupId: "g", userId: "u", giftId: "5" }, { recordId: "r3" }], records)).toEqual({ ids: ["r1", "r2", "r3"], missing: [] });
    expect(matchGiftRecords([{ messageId: "nope" }], records).missing).toHaveLength(1);
  });

  it("hears only its own frame on the widget origin", () => {
    const frame = {} as Window;
    const other = {} as Window;
    const data = { type: "zelto-preview", event: "ready" };
    const message = (source: Window, origin: string, d: unknown = data) => ({ source, origin, data: d }) as unknown as MessageEvent;
    expect(acceptWidgetMessage(message(frame, WIDGET_ORIGIN), frame)).toEqual(data);
    expect(acceptWidgetMessage(message(other, WIDGET_ORIGIN), frame)).toBeNull();
    expect(acceptWidgetMessage(message(frame, "http://127.0.0.1:9999"), frame)).toBeNull();
    expect(acceptWidgetMessage(message(frame, WIDGET_ORIGIN, { type: "other" }), frame)).toBeNull();
  });
});

describe("preview sync", () => {
  const golden = (mode: string) =>
    JSON.parse(readFileSync(join(__dirname, `../../../runtime-engine/tests/model/golden/snapshot_${mode}.json`), "utf8"));
  const placed = (positions: [number, string | null][]) => {
    const s = golden("multi_pk");
    const [first] = s.multiPk.positions;
    return { ...s, multiPk: { ...s.multiPk, positions: positions.map(([position, anchorId]) => ({ ...first, position, anchorId })) } };
  };
  it.each([
    ["the engine's multi-PK snapshot", golden("multi_pk"), ["a1"]],
    ["positions out of order, one empty", placed([[3, "c"], [1, "a"], [2, null]]), ["a", "c"]],
    ["no position filled", placed([[1, null]]), null],
    ["another mode", golden("free"), null],
  ])("reads the active multi-PK anchors from %s", async (_what, snapshot, expected) => {
    const { multiPkActiveAnchorIds } = await import("../../src/pages/operations/shared/preview_sync");
    expect(isRuntimeSnapshot(snapshot)).toBe(true);
    expect(multiPkActiveAnchorIds(snapshot)).toEqual(expected);
  });

  it("sends each preset with a widget token, its anchors completed from the account's, the session only for its own preset", async () => {
    const { previewPayloads } = await import("../../src/pages/operations/shared/preview_sync");
    const payloads = previewPayloads({
      presets: [
        { id: "p1", name: "Free", gameMode: "FREE", widgetToken: "w1", configJson: '{"free":{"roundDuration":60}}',
          anchors: [{ id: "a", name: "Old", tiktokId: "t-old", avatarUrl: "https://x/old.png", exclusiveGiftId: "9" }] },
        { id: "p2", name: "No token", gameMode: "SOLO" },
      ],
      accountAnchors: [{ id: "a", name: "Ann", tiktokId: "", avatarUrl: "https://x/ann.png", exclusiveGiftId: "" }],
      room: { id: "r1", tiktokId: "" },
      liveHost: "host_one",
      session: { id: "s1", presetId: "p1", gameMode: "FREE", status: "RUNNING", currentRound: 3 },
      accessToken: "tok",
    });
    expect(payloads).toHaveLength(1);
    expect(payloads[0]).toMatchObject({ roomId: "r1", roomTiktokId: "host_one", sessionId: "s1", sessionStatus: "running", currentRound: 3 });
    expect(payloads[0].preset).toMatchObject({ id: "p1", mode: "free", widgetToken: "w1", config: { free: { roundDuration: 60 } } });
    expect(payloads[0].preset.anchors).toEqual([{ id: "a", tiktokId: "t-old", name: "Ann", avatar: "https://x/ann.png", order: 0 }]);
  });
});
