import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { computed, effectScope, nextTick, ref } from "vue";
import { usePkWinStreak } from "../../src/pages/operations/pk/use_pk_win_streak";
import { useAppStore } from "../../src/stores/app";

const flush = async () => {
  await nextTick();
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// A PK panel whose defender is `a`, collecting live, with the session and
// the round status the test sets.
function streakPanel(sent: number[]) {
  (window as any).electronAPI = { runtime: { setPkWinStreak: async (v: number) => (sent.push(v), { success: true }) } };
  useAppStore().liveWs = { status: "connected" } as any;
  const session = ref<any>({ id: "s1", status: "idle" });
  const status = ref<any>("idle");
  const pk = ref<any>({ defenderIds: ["a"], defenderWinStreak: 2 });
  const roster = ref({ defenderId: "a" as string | null, attackerId: "b", waitingOrderIds: [] as string[] });
  const scope = effectScope();
  const streak = scope.run(() =>
    usePkWinStreak({
      cycle: { session, prepared: computed(() => false) } as any,
      preset: ref({ id: "p1" } as any),
      pk,
      status: status as any,
      locked: ref(false),
      roster,
    }),
  )!;
  return { streak, session, status, roster, stop: () => scope.stop() };
}

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => delete (window as any).electronAPI);

describe("the PK win streak", () => {
  it("sends a typed streak at once while the defender's round can take it", async () => {
    const sent: number[] = [];
    const panel = streakPanel(sent);
    panel.session.value = { id: "s1", status: "running" };
    panel.streak.streakText.value = "7";
    await panel.streak.commitStreak();
    expect(sent).toEqual([7]);
    expect(panel.streak.pendingStreak.value).toBeNull();
    panel.stop();
  });

  it("holds a streak typed before the session runs until the round runs with the same defender", async () => {
    const sent: number[] = [];
    const panel = streakPanel(sent);
    panel.streak.streakText.value = "5";
    await panel.streak.commitStreak();
    expect([sent, panel.streak.shownStreak.value]).toEqual([[], 5]);
    panel.session.value = { id: "s1", status: "running" };
    panel.status.value = "running";
    await flush();
    expect(sent).toEqual([5]);
    expect(panel.streak.pendingStreak.value).toBeNull();
    panel.stop();
  });

  it("drops a held streak when the defender changes", async () => {
    const sent: number[] = [];
    const panel = streakPanel(sent);
    panel.streak.streakText.value = "5";
    await panel.streak.commitStreak();
    panel.roster.value = { defenderId: "b", attackerId: "a", waitingOrderIds: [] };
    panel.session.value = { id: "s1", status: "running" };
    panel.status.value = "running";
    await flush();
    expect([sent, panel.streak.pendingStreak.value]).toEqual([[], null]);
    panel.stop();
  });
});
