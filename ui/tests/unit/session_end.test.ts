// The open vendor session's end, as every caller runs it: which round
// record goes with the round's end, when the round is left alone, which
// failures stop it, and the time limit of a step.
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endVendorSession, type SessionEnder, type StepOutcome } from "../../src/live/session_end";
import { presetOfVendor } from "../../src/domain/preset_record";
import { useAppStore } from "../../src/stores/app";
import * as fx from "./fixtures";

// The PK round the runtime plays for session s1: Mia and Leo level at 400.
const pkSnapshot = (over: Record<string, unknown> = {}) =>
  fx.snapshot({
    mode: "pk", sessionId: "s1", configId: "p1", currentRound: 2, roundStatus: "running",
    pk: { defenderIds: ["a1"], attackerIds: ["a2"], defenderAnchorName: "Mia", attackerAnchorName: "Leo", defenderScore: 400, attackerScore: 400 },
    ...over,
  });

function rig(answers: { round?: StepOutcome | Promise<StepOutcome>; session?: StepOutcome } = {}) {
  const calls: [string, string, unknown][] = [];
  const steps: SessionEnder = {
    endRound: async (id, body) => (calls.push(["round", id, body]), answers.round ?? { ok: true, data: {} }),
    endSession: async (id) => (calls.push(["session", id, undefined]), answers.session ?? { ok: true, data: { id, status: "ENDED" } }),
  };
  return { calls, steps };
}

describe("ending the open vendor session", () => {
  let store: ReturnType<typeof useAppStore>;
  beforeEach(() => {
    setActivePinia(createPinia());
    store = useAppStore();
    // The preset's stored PK configuration gives a level round to the attacker.
    store.presets = [presetOfVendor({ id: "p1", name: "Duel", gameMode: "PK", configJson: JSON.stringify({ pk: { advantage: "attacker" } }) }, () => ({}))];
    store.currentSession = fx.session({ id: "s1", mode: "pk", gameMode: "PK", presetId: "p1", status: "RUNNING", currentRound: 2 });
  });
  afterEach(() => vi.useRealTimers());

  it("ends the round with the record of the runtime's round, then the session", async () => {
    store.setRuntimeSnapshot(pkSnapshot());
    const { calls, steps } = rig();
    const ended = await endVendorSession(steps, store, { tag: "test" });
    expect(calls.map(([step, id]) => [step, id])).toEqual([["round", "s1"], ["session", "s1"]]);
    const body = calls[0][2] as Record<string, unknown>;
    expect(body).toMatchObject({ gameMode: "pk", defenderScore: 400, attackerScore: 400 });
    // Built with the preset's stored configuration of the mode.
    expect(JSON.parse(String(body.detailJson))).toMatchObject({ defenderGiftScore: 400, attackerGiftScore: 400, winnerAnchorId: "a2" });
    expect(ended).toMatchObject({ open: true, roundEnded: true, sessionEnded: true, error: null, ownSnapshot: true });
    expect(store.currentSession?.status).toBe("ENDED");
  });

  it.each([
    // what the runtime holds, the round step's body (null: no round step)
    ["the round it ended itself", pkSnapshot({ roundStatus: "ended" }), null],
    ["another session's round", pkSnapshot({ sessionId: "s0" }), undefined],
    ["nothing (after a restart)", null, undefined],
  ])("with the runtime holding %s", async (_, snapshot, body) => {
    store.setRuntimeSnapshot(snapshot);
    const { calls, steps } = rig();
    await endVendorSession(steps, store, { tag: "test" });
    // A record of nothing would overwrite what the vendor holds of the round.
    expect(calls).toEqual([...(body === null ? [] : [["round", "s1", body]]), ["session", "s1", undefined]]);
  });

  it.each([
    // round answer, session answer, roundAborts, steps taken, error, session ended
    [{ ok: false, error: "busy" }, undefined, false, ["round", "session"], null, true],
    [{ ok: false, error: "busy" }, undefined, true, ["round"], "busy", false],
    [undefined, { ok: false, error: "down" }, false, ["round", "session"], "down", false],
  ] as const)("round %j, session %j, round aborts %s", async (round, session, roundAborts, taken, error, sessionEnded) => {
    store.setRuntimeSnapshot(pkSnapshot());
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { calls, steps } = rig({ round, session });
    const ended = await endVendorSession(steps, store, { tag: "test", roundAborts });
    warn.mockRestore();
    expect(calls.map(([step]) => step)).toEqual(taken);
    expect([ended.error, ended.sessionEnded]).toEqual([error, sessionEnded]);
    expect(store.currentSession?.status).toBe(sessionEnded ? "ENDED" : "RUNNING");
  });

  it("counts a step that does not answer within its limit as failed and goes on", async () => {
    vi.useFakeTimers();
    store.setRuntimeSnapshot(pkSnapshot());
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { calls, steps } = rig({ round: new Promise<StepOutcome>(() => {}) });
    const ending = endVendorSession(steps, store, { tag: "test", limitMs: 6000 });
    await vi.advanceTimersByTimeAsync(6000);
    const ended = await ending;
    warn.mockRestore();
    expect(calls.map(([step]) => step)).toEqual(["round", "session"]);
    expect([ended.roundEnded, ended.sessionEnded]).toEqual([false, true]);
  });

  it("does nothing without an open session", async () => {
    for (const session of [null, fx.session({ id: "s1", mode: "pk", presetId: "p1", status: "ENDED" })]) {
      store.currentSession = session;
      const { calls, steps } = rig();
      expect((await endVendorSession(steps, store, { tag: "test" })).open).toBe(false);
      expect(calls).toEqual([]);
    }
  });
});
