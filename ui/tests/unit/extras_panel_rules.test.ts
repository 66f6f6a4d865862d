// The rules behind the profile border, label printer and lucky fans panels
// that live outside their components: the lucky-fans import's sources, the
// avatar candidates the live room offers, the throttled widget push and the
// printer's synthesised noise.
import { afterEach, describe, expect, it, vi } from "vitest";
import { effectScope } from "vue";
import * as fans from "../../src/pages/additional_features/lucky_fans/lucky_fans";
import * as avatars from "../../src/live/profile_border_avatars";
import { useThrottledPush } from "../../src/pages/additional_features/kit/panel_kit";
import { noiseRate, noiseSamples } from "../../src/pages/additional_features/label_printer/printer_sound";

function memoryStorage() {
  const map = new Map<string, string>();
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

describe("lucky fans import", () => {
  const at = (text: string) => new Date(text).getTime();
  const sessions = fans.readSessions([
    { sessionId: "s1", presetName: "", gameMode: "FREE", startedAt: at("2026-12-10T20:00:00"), endedAt: at("2026-12-10T21:00:00"), totalDiamonds: 12345 },
    { sessionId: "s2", presetName: "PK night", startedAt: "2026-12-12T20:00:00", endedAt: null, totalDiamonds: 50 },
    { id: 7, startedAt: at("2026-12-11T20:00:00"), endedAt: at("2026-12-11T22:30:00") },
    { presetName: "no id" },
    "junk",
  ]);

  it("lists sessions newest first, named by preset else mode, ids as text", () => {
    expect(sessions.map((s) => [s.id, s.name])).toEqual([["s2", "PK night"], ["7", ""], ["s1", "FREE"]]);
    expect(sessions.map((s) => fans.diamondsK(s.totalDiamonds))).toEqual(["0.1K", "0.0K", "12.3K"]);
    expect(fans.sessionTime(sessions[0].endedAt)).toBe("--");
    expect(fans.sessionTime(at("2026-03-04T05:06:07"))).toBe("03/04 05:06:07");
  });

  it("ranges from the earliest start to a minute after the latest end", () => {
    const range = fans.defaultRange(sessions);
    expect(range).toEqual({ from: at("2026-12-10T20:00:00"), to: at("2026-12-12T20:00:00") + 60_000 });
    expect(fans.inRange(sessions, { from: at("2026-12-11T00:00:00"), to: null }).map((s) => s.id)).toEqual(["s2", "7"]);
    expect(fans.inRange(sessions, { from: null, to: null })).toHaveLength(3);
    expect(fans.defaultRange([])).toBeNull();
    expect(fans.readDateTimeField(fans.dateTimeField(at("2026-12-11T08:09:00")))).toBe(at("2026-12-11T08:09:00"));
    expect(fans.readDateTimeField("")).toBeNull();
  });

  const rows = [
    { userId: "u1", name: "Ann", days: 1, points: 10 },
    { userId: "u2", name: "Bo", days: 5, points: 50 },
    { userId: "", name: "Cy", days: 99, points: 990 },
    { userId: "u4", name: " ", days: 3, points: 30 },
    { userId: "u5", name: "Dee", days: 100, points: 1000 },
  ];
  it.each([
    ["days", 1, 99, ["Ann", "Bo", "Cy"]],
    ["days", 5, 5, ["Bo"]],
    ["points", 100, 10, ["Ann", "Bo"]],
    ["points", 2000, 3000, []],
  ] as const)("takes the check-in rows by %s in %d..%d", (by, from, to, names) => {
    const picked = fans.checkInCandidates(rows, by, from, to);
    expect(picked.map((c) => c.name)).toEqual(names);
    expect(picked.every((c) => c.source === "check_in_rank")).toBe(true);
  });
});

describe("profile border avatar candidates", () => {
  const scope = avatars.avatarScope("u1", "dev", "Host_A", "r9");
  const gift = (userId: string, price: number, avatar = `https://p16.example/${userId}.jpg`, extra: Record<string, unknown> = {}) => ({
    user: { userId, uniqueId: `id_${userId}`, nickname: `Nick ${userId}`, avatar, ...extra },
    gift: { totalPrice: price },
  });

  it("names missing parts and lower-cases the host", () => {
    expect(avatars.avatarScope(null, "", "  ", undefined)).toEqual({ user: "anonymous", device: "unknown-device", host: "no-host", room: "no-room" });
    expect(avatars.listKey("recent", scope)).toBe("ZELTOP:profile-border:recent:u1:dev:host_a");
    expect(avatars.statsKey(scope)).toBe("ZELTOP:profile-border:recent-stats:u1:dev:host_a:r9");
  });

  it("offers a sender once their gifts pass 5, under one id per sender", () => {
    const storage = memoryStorage();
    const now = 1_000_000;
    expect(avatars.recordAvatarCandidate(storage, scope, gift("7", 3), now)).toBe(false);
    expect(avatars.readAvatarList(storage, "recent", scope, now)).toEqual([]);
    expect(avatars.recordAvatarCandidate(storage, scope, gift("7", 3), now + 1)).toBe(true);
    expect(avatars.recordAvatarCandidate(storage, scope, gift("8", 20), now + 2)).toBe(true);
    expect(avatars.recordAvatarCandidate(storage, scope, gift("7", 1, "https://p16.example/7b.jpg"), now + 3)).toBe(true);
    const recent = avatars.readAvatarList(storage, "recent", scope, now + 4);
    expect(recent.map((e) => [e.id, e.name, e.avatarUrl])).toEqual([
      ["giftUser-1", "Nick 7", "https://p16.example/7b.jpg"],
      ["giftUser-2", "Nick 8", "https://p16.example/8.jpg"],
    ]);
  });

  it("books a batch of candidates as it books them one by one, reading and writing each list once", () => {
    const arrivals = [gift("7", 3), gift("8", 20), gift("9", 1, ""), gift("7", 3), "junk", gift("8", 1, "https://p16.example/8b.jpg"), gift("10", 2)];
    const one = memoryStorage();
    const changedOne = arrivals.map((g, i) => avatars.recordAvatarCandidate(one, scope, g, 1000 + i)).some(Boolean);
    const batched = memoryStorage();
    let reads = 0;
    let writes = 0;
    const counting = { getItem: (k: string) => (reads++, batched.getItem(k)), setItem: (k: string, v: string) => (writes++, batched.setItem(k, v)) };
    const changed = avatars.recordAvatarCandidates(counting, scope, arrivals.map((payload, i) => ({ payload, at: 1000 + i })));
    expect(changed).toBe(changedOne);
    const stored = (m: Map<string, string>) => Object.fromEntries([...m].map(([k, v]) => [k, JSON.parse(v)]));
    expect(stored(batched.map)).toEqual(stored(one.map));
    expect([reads, writes]).toEqual([3, 3]);
    expect(avatars.recordAvatarCandidates(batched, scope, [{ payload: "junk", at: 2000 }])).toBe(false);
  });

  it.each([
    ["no avatar", gift("9", 50, "")],
    ["no sender", { user: { avatar: "https://x/a.jpg" }, gift: { totalPrice: 50 } }],
    ["not a record", "gift"],
  ])("ignores a gift with %s", (_what, payload) => {
    const storage = memoryStorage();
    expect(avatars.recordAvatarCandidate(storage, scope, payload, 0)).toBe(false);
    expect(storage.map.size).toBe(0);
  });

  it("expires entries at the link's x-expires, else 47 hours on; uploads never", () => {
    expect(avatars.avatarExpiry("https://p16.example/a.jpg?x-expires=1700000000&x-signature=abc", 5)).toBe(1_700_000_000_000);
    expect(avatars.avatarExpiry("https://p16.example/a.jpg", 5)).toBe(5 + 47 * 3600 * 1000);
    const storage = memoryStorage();
    avatars.recordAvatarCandidate(storage, scope, gift("7", 9), 0);
    expect(avatars.readAvatarList(storage, "recent", scope, 47 * 3600 * 1000 - 1)).toHaveLength(1);
    expect(avatars.readAvatarList(storage, "recent", scope, 47 * 3600 * 1000)).toHaveLength(0);
    avatars.writeAvatarList(storage, "history", scope, [
      { id: "upload-1", name: "mine", avatarUrl: "https://x/u.png", expiresAt: 1 },
      { id: "tiktok-5", name: "fetched", avatarUrl: "https://x/t.png", expiresAt: 1 },
    ]);
    expect(avatars.readAvatarList(storage, "history", scope, 10).map((e) => e.id)).toEqual(["upload-1"]);
  });
});

describe("the throttled widget push", () => {
  afterEach(() => vi.useRealTimers());

  it("sends at once, then once more at the end of the interval, and flushes what is due", () => {
    vi.useFakeTimers();
    const scope = effectScope();
    let sent = 0;
    const { push, flush } = scope.run(() => useThrottledPush(() => ++sent, 100))!;
    push();
    push();
    push();
    expect(sent).toBe(1);
    vi.advanceTimersByTime(100);
    expect(sent).toBe(2);
    vi.advanceTimersByTime(100);
    expect(sent).toBe(2);
    push();
    push();
    flush();
    expect(sent).toBe(4);
    push();
    scope.stop();
    expect(sent).toBe(5);
  });
});

describe("the printer's noise", () => {
  it("follows the print speed and stays within full scale", () => {
    expect(noiseRate(100)).toBeCloseTo(0.86 + 100 / 700);
    expect(noiseRate(240)).toBeGreaterThan(noiseRate(40));
    for (const kind of ["feed", "thermal"] as const) {
      const samples = noiseSamples(kind, 8000);
      expect(samples).toHaveLength(8000);
      expect(Math.max(...samples.map(Math.abs))).toBeLessThanOrEqual(1);
      expect(noiseSamples(kind, 8000)).toEqual(samples);
    }
    expect(noiseSamples("feed", 100)).not.toEqual(noiseSamples("thermal", 100));
  });
});
