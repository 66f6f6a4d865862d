// The tools' plain widget page reads each tool's state as a host expects to
// see it: the figures of the right item, the time counted on from when the
// state was written, hidden and switched-off entries left out.
const test = require("node:test");
const assert = require("node:assert");
const { view, clock } = require("./tools.js");

const NOW = 1_700_000_060_000;

test("each tool's state reads as its title, status and rows", () => {
  const cases = [
    { folder: "widget_nothing", fed: { state: {} }, title: "Widget", status: "no such widget", rows: [] },
    { folder: "widget_timer", fed: null, title: "Timer", status: "waiting for the tool…", rows: [] },
    // The games' side widgets read the round's state.
    {
      folder: "widget_leaderboard",
      fed: { state: { widget: "leaderboard", title: "Night PK", roundStatus: "running", currentRound: 2, leaderboard: [{ id: "a", name: "Mia", score: 500, rank: 1 }, { id: "b", score: 200, rank: 2 }] } },
      title: "Night PK",
      status: "running · round 2",
      rows: [["1. Mia", "500"], ["2. b", "200"]],
    },
    {
      folder: "widget_user_rank",
      fed: { state: { widget: "user_rank", roundStatus: "idle", userRanking: [{ rank: 1, userId: "u1", name: "Amy", score: 30 }] } },
      title: "Top viewers",
      status: "idle",
      rows: [["1. Amy", "30"]],
    },
    {
      folder: "widget_pk_effect",
      fed: { state: { widget: "effect", roundStatus: "running", pk: { defenderScore: 120, attackerScore: 99 } } },
      title: "PK",
      status: "running",
      rows: [["Defenders", "120"], ["Attackers", "99"]],
    },
    // A timer never started: its whole time, idle.
    { folder: "widget_timer", fed: { config: { name: "T", durationSeconds: 90 }, state: null }, title: "T", status: "idle", rows: [["Time", "1:30"]] },
    {
      // Results by option id, in the options' order; a vote with none is 0.
      folder: "widget_votes_tool",
      fed: {
        config: { title: "Colour", options: [{ id: "a", text: "Red" }, { id: "b", text: "Blue" }, { id: "c", text: "" }] },
        state: { status: "running", remainingSeconds: 100, updatedAt: NOW - 30_500, results: [{ optionId: "b", votes: 4 }, { optionId: "a", votes: 1 }] },
      },
      title: "Colour",
      status: "running · 70 s left",
      rows: [["Red", "1"], ["Blue", "4"], ["Option 3", "0"]],
    },
    {
      folder: "widget_lucky_draw",
      fed: { config: { options: [{ id: "x", text: "Apple" }, { id: "y", text: "Pear" }] }, state: { status: "ended", winnerOptionId: "y" } },
      title: "Lucky draw",
      status: "ended",
      rows: [["Apple", ""], ["Pear", "winner"]],
    },
    {
      folder: "widget_like_board",
      fed: { config: {}, state: { status: "running", participantCount: 2, totalValue: 9, likers: [{ rank: 1, name: "Amy", count: 6 }, { userId: "u2", count: 3 }] } },
      title: "Top likers",
      status: "running · 2 fans · 9 likes",
      rows: [["1. Amy", "6"], ["2. u2", "3"]],
    },
    {
      // A running countdown counts on from when its state was written.
      folder: "widget_timer",
      fed: { config: { type: "countdown", name: "Break" }, state: { status: "running", remainingMs: 300_000, anchorAt: NOW - 61_000 } },
      title: "Break",
      status: "running",
      rows: [["Time", "3:59"]],
    },
    {
      folder: "widget_timer",
      fed: { config: { type: "countdown", endText: "GO" }, state: { status: "ended", remainingMs: 0 } },
      title: "Timer",
      status: "ended",
      rows: [["Time", "GO"]],
    },
    {
      folder: "widget_timer",
      fed: { config: { type: "stopwatch" }, state: { status: "paused", elapsedMs: 3_723_000, anchorAt: NOW - 9_000 } },
      title: "Timer",
      status: "paused",
      rows: [["Time", "1:02:03"]],
    },
    {
      // A hidden item is left out.
      folder: "widget_gift_rank",
      fed: {
        state: {
          status: 1,
          time: { time_status: 1, time_remaining: 90 },
          items: [{ gift_name: "Rose", current_count: 3, target_count: 10 }, { gift_name: "Hidden", is_visible: 0 }],
          contributor_rank: { top_users: [{ nickname: "Bo" }, { user_id: "u9" }] },
        },
      },
      title: "Gift counter",
      status: "running · 1:30 left",
      rows: [["Rose", "3 / 10"], ["Top fans", "Bo, u9"]],
    },
    {
      // The counting side's goals over the stored settings; a goal switched
      // off is left out.
      folder: "widget_interaction_goal",
      fed: {
        config: { goals: { gift: { enabled: false }, like: { target: 50, text: "stale" } } },
        state: { status: 1, goals: { gift: { enabled: false, current: 2, target: 20 }, like: { current: 12, target: 100, text: "Likes!" }, follow: { current: 1, target: 20, text: null } } },
      },
      title: "Interaction goal",
      status: "counting",
      rows: [["Likes!", "12 / 100"], ["Follows", "1 / 20"]],
    },
    {
      // Goals never set, nothing counted yet: the default targets.
      folder: "widget_interaction_goal",
      fed: { config: {}, state: null },
      title: "Interaction goal",
      status: "idle",
      rows: [["Gifters", "0 / 20"], ["Likes", "0 / 10000"], ["Follows", "0 / 20"]],
    },
    {
      folder: "widget_check_in",
      fed: { state: { status: "running", userCount: 3, currentEvent: { name: "Amy", days: 4 } } },
      title: "Check-in",
      status: "running",
      rows: [["Amy", "day 4"], ["Checked in", "3"]],
    },
    {
      folder: "widget_lucky_fans",
      fed: { state: { title: "Friday", status: 2, currentRound: 2, dateText: "6/14", winner: ["Amy", "Bo"] } },
      title: "Friday",
      status: "drawn · round 2 · 6/14",
      rows: [["Amy", "winner"], ["Bo", "winner"]],
    },
    {
      folder: "widget_profile_border",
      fed: { config: { style: "gold", text_1: "Top fan", text_2: "" }, state: {} },
      title: "Profile border",
      status: "style gold",
      rows: [["Top line", "Top fan"], ["Bottom line", ""]],
    },
  ];
  for (const { folder, fed, title, status, rows } of cases) assert.deepStrictEqual(view(folder, fed, NOW), { title, status, rows }, folder);
});

test("the multi-team rank's link with type=1 shows the team board", () => {
  const state = {
    personal: { title: "", items: [{ rank: 1, name: "Mia", amount: 980 }] },
    team: { title: "Houses", items: [{ rank: 1, name: "Guest room", amount: 1840 }, { rank: 2, name: "Demo room", amount: 1290 }] },
  };
  assert.deepStrictEqual(view("widget_merge_rank", { state }, NOW).rows, [["1. Mia", "980"]]);
  const team = view("widget_merge_rank", { state }, NOW, new URLSearchParams("code=x&type=1"));
  assert.deepStrictEqual(team, { title: "Houses", status: "teams", rows: [["1. Guest room", "1840"], ["2. Demo room", "1290"]] });
});

test("times read as m:ss, from an hour on as h:mm:ss, rounded up", () => {
  assert.deepStrictEqual([0, 999, 59_001, 3_600_000, -5].map(clock), ["0:00", "0:01", "1:00", "1:00:00", "0:00"]);
});
