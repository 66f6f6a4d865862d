// The demo's plain page of every extra tool's widget and of the games' side
// widgets (leaderboard, top viewers, PK effect): a title, the status and the
// main figures as rows, from the live state. The
// page's folder names the tool ("/widget_check_in/index.html").
// The tools the local widget server feeds come over the realtime link:
// app.js keeps its frames in window.__widget, and the newest "snapshot"
// frame holds {config, snapshot}. The others' state is what the vendor
// keeps; the page polls it from "feed?code=<its code>" next to itself, as
// {config, state}. The card counts the states it has shown: data-updates.
(() => {
  const text = (v) => (v == null ? "" : String(v));
  const num = (v) => {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  };
  const list = (v) => (Array.isArray(v) ? v : []);
  const object = (v) => (v && typeof v === "object" && !Array.isArray(v) ? v : {});
  const first = (...values) => values.find((v) => v != null && v !== "");
  const two = (n) => String(n).padStart(2, "0");
  /// "m:ss", or "h:mm:ss" from an hour on; rounded up to whole seconds.
  function clock(ms) {
    const total = Math.max(0, Math.ceil(num(ms) / 1000));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    return h > 0 ? `${h}:${two(m)}:${two(total % 60)}` : `${m}:${two(total % 60)}`;
  }
  const ranked = (items, name, value) =>
    list(items).map((item, i) => [`${num(first(item.rank, i + 1))}. ${text(first(name(item), "?"))}`, text(num(value(item)))]);

  // The interaction goals: kind, label and the target of a goal never set.
  const GOALS = [
    ["gift", "Gifters", 20],
    ["like", "Likes", 10000],
    ["follow", "Follows", 20],
  ];

  // The round's status of a game widget's state.
  const roundStatus = (state) => [text(first(state.roundStatus, state.status, "idle")), state.currentRound ? `round ${num(state.currentRound)}` : ""].filter(Boolean).join(" · ");

  // Per page folder: the title, whether the local server feeds it over the
  // realtime link (`game`: the round's state, not a tool's snapshot), and how
  // its state reads as {title, status, rows}.
  const TOOLS = {
    widget_leaderboard: {
      title: "Leaderboard",
      realtime: true,
      game: true,
      render({ state }) {
        return { title: state.title, status: roundStatus(state), rows: ranked(state.leaderboard, (e) => first(e.name, e.id), (e) => e.score) };
      },
    },
    widget_user_rank: {
      title: "Top viewers",
      realtime: true,
      game: true,
      render({ state }) {
        return { title: state.title, status: roundStatus(state), rows: ranked(state.userRanking, (e) => first(e.name, e.userId), (e) => e.score) };
      },
    },
    widget_pk_effect: {
      title: "PK",
      realtime: true,
      game: true,
      render({ state }) {
        const pk = object(state.pk);
        const rows = state.pk ? [["Defenders", text(num(pk.defenderScore))], ["Attackers", text(num(pk.attackerScore))]] : [];
        return { title: state.title, status: roundStatus(state), rows };
      },
    },
    widget_votes_tool: {
      title: "Vote",
      realtime: true,
      render({ config, state }, now) {
        const votes = new Map(list(state.results).map((r) => [text(r.optionId), num(r.votes)]));
        const options = list(config.options);
        const rows = options.length
          ? options.map((o, i) => [text(first(o.text, `Option ${i + 1}`)), text(votes.get(text(o.id)) ?? 0)])
          : [...votes].map(([id, n]) => [id, text(n)]);
        // The seconds left when the state was written, counted on since.
        const since = state.updatedAt != null ? Math.max(0, Math.floor((now - num(state.updatedAt)) / 1000)) : 0;
        const left = state.status === "running" ? ` · ${Math.max(0, num(state.remainingSeconds) - since)} s left` : "";
        return { title: config.title, status: `${text(first(state.status, "idle"))}${left}`, rows };
      },
    },
    widget_lucky_draw: {
      title: "Lucky draw",
      realtime: true,
      render({ config, state }) {
        const winner = state.status === "ended" ? text(state.winnerOptionId) : "";
        const rows = list(config.options).map((o, i) => [text(first(o.text, `Option ${i + 1}`)), winner && text(o.id) === winner ? "winner" : ""]);
        return { title: config.title, status: text(first(state.status, "idle")), rows };
      },
    },
    widget_like_board: {
      title: "Top likers",
      realtime: true,
      render({ config, state }) {
        const status = `${text(first(state.status, "idle"))} · ${num(state.participantCount)} fans · ${num(state.totalValue)} likes`;
        return { title: config.title, status, rows: ranked(state.likers, (l) => first(l.name, l.userId), (l) => l.count) };
      },
    },
    widget_profile_border: {
      title: "Profile border",
      realtime: true,
      render({ config }) {
        const rows = [
          ["Top line", text(config.text_1)],
          ["Bottom line", text(config.text_2)],
        ];
        return { status: `style ${text(first(config.style, config.template_id, "?"))}`, rows };
      },
    },
    widget_timer: {
      title: "Timer",
      render({ config, state }, now) {
        const running = state.status === "running";
        const since = running ? Math.max(0, now - num(first(state.anchorAt, now))) : 0;
        let shown;
        if (config.type === "clock") shown = new Date(now).toLocaleTimeString();
        else if (config.type === "stopwatch") shown = clock(num(state.elapsedMs) + since);
        else {
          // A timer never started shows its whole time.
          const left = num(first(state.remainingMs, num(first(config.durationSeconds, 300)) * 1000)) - since;
          shown = state.status === "ended" || (running && left <= 0) ? text(first(config.endText, "TIME UP")) : clock(left);
        }
        return { title: first(config.title, config.name), status: text(first(state.status, "idle")), rows: [["Time", shown]] };
      },
    },
    widget_gift_rank: {
      title: "Gift counter",
      render({ config, state }) {
        const items = list(first(state.items, config.items)).filter((item) => num(first(item.is_visible, 1)) !== 0);
        const rows = items.map((item) => [text(first(item.gift_name, item.gift_id, "?")), `${num(item.current_count)} / ${num(item.target_count)}`]);
        const fans = list(object(first(state.contributor_rank, state.contributorRank)).top_users).map((u) => text(first(u.nickname, u.user_id)));
        if (fans.length) rows.push(["Top fans", fans.join(", ")]);
        const status = ["idle", "running", "paused", "finished"][num(state.status)] ?? "idle";
        const left = object(state.time).time_remaining;
        return { status: left != null && num(object(state.time).time_status) !== 0 ? `${status} · ${clock(num(left) * 1000)} left` : status, rows };
      },
    },
    widget_interaction_goal: {
      title: "Interaction goal",
      render({ config, state }) {
        // The state's goals, as the counting side read the settings, over
        // the stored settings.
        const goal = (kind) => ({ ...object(object(config.goals)[kind]), ...object(object(state.goals)[kind]) });
        const rows = GOALS.filter(([kind]) => goal(kind).enabled !== false).map(([kind, label, target]) => {
          const g = goal(kind);
          return [text(first(g.text, label)), `${num(g.current)} / ${num(first(g.target, target))}`];
        });
        return { status: ["idle", "counting", "paused"][num(state.status)] ?? "idle", rows };
      },
    },
    widget_check_in: {
      title: "Check-in",
      render({ state }) {
        const rows = [];
        const now = object(state.currentEvent);
        const who = first(now.name, now.nickname, now.userName, now.userId);
        if (who != null) rows.push([text(who), `day ${num(first(now.days, now.consecutiveDays, 1))}`]);
        rows.push(["Checked in", text(num(state.userCount))]);
        return { status: text(first(state.status, "idle")), rows };
      },
    },
    widget_lucky_fans: {
      title: "Lucky fans",
      render({ state }) {
        const status = ["waiting", "drawing", "drawn"][num(state.status)] ?? "waiting";
        const round = num(state.currentRound);
        return {
          title: state.title,
          status: [status, round ? `round ${round}` : "", text(state.dateText)].filter(Boolean).join(" · "),
          rows: list(state.winner).map((name) => [text(name), "winner"]),
        };
      },
    },
    widget_merge_rank: {
      title: "Multi-team rank",
      render({ state }, _now, query) {
        const team = query.get("type") === "1";
        const board = object(team ? state.team : state.personal);
        return {
          title: first(board.title, team ? "Team ranking" : "Ranking"),
          status: team ? "teams" : "anchors",
          rows: ranked(board.items, (item) => item.name, (item) => item.amount),
        };
      },
    },
  };

  /// What the card shows for the tool of `folder` in the state `fed`
  /// ({config, state}, or null while none came). A tool whose state was
  /// never stored (a timer not started yet) reads as idle with its settings.
  function view(folder, fed, now, query = new URLSearchParams()) {
    const tool = TOOLS[folder];
    if (!tool) return { title: "Widget", status: "no such widget", rows: [] };
    if (!fed || typeof fed !== "object") return { title: tool.title, status: "waiting for the tool…", rows: [] };
    const shown = tool.render({ config: object(fed.config), state: object(fed.state) }, now, query);
    return { title: text(first(shown.title, tool.title)), status: shown.status, rows: shown.rows };
  }

  if (typeof module === "object" && module.exports) {
    module.exports = { TOOLS, view, clock };
    return;
  }

  const folder = location.pathname.split("/").slice(-2)[0];
  const query = new URLSearchParams(location.search);
  const code = query.get("code") || "";
  const card = document.querySelector("[data-testid=tool-widget]");
  const title = document.getElementById("title");
  const status = document.getElementById("status");
  const rows = document.getElementById("rows");
  let fed = null;
  let shownText = "";
  let updates = 0;

  function show() {
    const seen = view(folder, fed, Date.now(), query);
    const now = JSON.stringify(seen);
    if (now === shownText) return;
    if (fed) card.dataset.updates = String(++updates);
    shownText = now;
    title.textContent = seen.title;
    status.textContent = seen.status;
    rows.replaceChildren(
      ...seen.rows.map(([label, value]) => {
        const item = document.createElement("li");
        const a = document.createElement("span");
        const b = document.createElement("span");
        a.className = "label";
        b.className = "value";
        a.textContent = label;
        b.textContent = value;
        item.append(a, b);
        return item;
      }),
    );
  }

  if (TOOLS[folder] && TOOLS[folder].realtime) {
    // The reader writes its own line ("N diamonds") into the page's
    // #status when it finds one as it starts: it finds none, so that the
    // card's status stays the tool's.
    const reader = document.createElement("script");
    reader.src = "app.js";
    status.removeAttribute("id");
    const named = () => (status.id = "status");
    reader.addEventListener("load", named);
    reader.addEventListener("error", named);
    document.body.append(reader);
    setInterval(() => {
      const frames = (window.__widget && window.__widget.frames) || [];
      const game = TOOLS[folder].game;
      for (let i = frames.length - 1; i >= 0; i--) {
        // A game widget's state frames are the round's state projected for it.
        if (game && frames[i] && frames[i].payload && frames[i].payload.widget) {
          fed = { config: {}, state: frames[i].payload };
          break;
        }
        if (!game && frames[i] && frames[i].type === "snapshot" && frames[i].payload) {
          const payload = frames[i].payload;
          // The profile border's settings are the whole of its state.
          fed = { config: payload.config, state: payload.snapshot ?? object(payload.config) };
          break;
        }
      }
      show();
    }, 250);
  } else {
    const poll = async () => {
      try {
        const answer = await fetch(`feed?code=${encodeURIComponent(code)}`, { cache: "no-store" });
        const body = await answer.json();
        if (body && body.success && body.data) fed = body.data;
        else if (!fed) status.textContent = text(body && body.error) || "link not known";
      } catch {
        // The next poll tries again.
      }
      setTimeout(poll, 1000);
    };
    poll();
    setInterval(show, 250);
  }
})();
