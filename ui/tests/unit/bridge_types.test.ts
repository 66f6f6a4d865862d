// The typed channel table against channels.json, and the rule that only the
// bridge reaches `window.electronAPI`.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { callGroup, subscribe } from "../../src/api/native";
import { TYPED_CHANNELS } from "../../src/bridge/api_types";
import { COMMAND_CHANNELS, EVENT_CHANNELS } from "../../src/bridge/channels";
import { EXTRA_COMMAND_CHANNELS } from "../../src/bridge/extra_channels";

const row = (group: string, method: string, channel: string) => `${group}.${method} = ${channel}`;

describe("the typed channel table", () => {
  const typed = Object.entries(TYPED_CHANNELS)
    .flatMap(([group, methods]) => Object.entries(methods).map(([method, channel]) => row(group, method, channel)))
    .sort();
  const table = [
    ...[...COMMAND_CHANNELS, ...EXTRA_COMMAND_CHANNELS].map((c) => row(c.group, c.method, c.channel)),
    ...EVENT_CHANNELS.map((e) => row(e.group, e.method, e.event)),
  ].sort();

  it("types exactly the methods channels.json lists, each on its channel", () => {
    expect(typed.filter((r) => !table.includes(r))).toEqual([]);
    expect(table.filter((r) => !typed.includes(r))).toEqual([]);
    expect(typed).toHaveLength(table.length);
  });

  it("holds the 98 commands, the 20 events and the secret store", () => {
    expect(COMMAND_CHANNELS).toHaveLength(98);
    expect(EVENT_CHANNELS).toHaveLength(20);
    expect(typed.filter((r) => r.startsWith("secretStore."))).toHaveLength(3);
  });
});

describe("the types refuse what the native side would not take", () => {
  // Never run: vue-tsc fails the suite when one of these lines compiles.
  const misuses = async () => {
    // @ts-expect-error the token's key is `userToken`
    await callGroup("widget", "setLocalUserToken", { usertoken: "x" });
    // @ts-expect-error the win streak is a number
    await callGroup("runtime", "setPkWinStreak", "3");
    // @ts-expect-error no such runtime command
    await callGroup("runtime", "restart");
    const reply = await callGroup("runtime", "getSnapshot");
    // @ts-expect-error a runtime reply carries `snapshot`, not `data`
    void reply.data;
    if (reply.success && "snapshot" in reply && reply.snapshot) {
      // @ts-expect-error the snapshot's round is `currentRound`
      void reply.snapshot.round;
    }
    subscribe("runtime", "onState", (message) => {
      // @ts-expect-error the state message wraps the snapshot in `payload`
      void message.mode;
    });
  };
  it("is checked by the type checker", () => expect(misuses).toBeTypeOf("function"));
});

describe("the native side is reached through the bridge only", () => {
  const SRC = join(__dirname, "../../src");
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? files(path) : /\.(ts|vue)$/.test(name) ? [path] : [];
    });

  it("no page, store or client module names window.electronAPI", () => {
    const readers = files(SRC)
      .map((path) => relative(SRC, path))
      .filter((path) => !path.startsWith("bridge/") && path !== "index.ts")
      .filter((path) => readFileSync(join(SRC, path), "utf8").includes("electronAPI"));
    expect(readers).toEqual([]);
  });
});
