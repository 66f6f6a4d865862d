// The voting tool's records: the configuration as the panel edits it, the
// snapshot of a vote, and the lines of its results.
import { clampInt, clippedText, unlessFalse } from "../kit/panel_kit";

export const RESULT_DISPLAYS = ["percent_and_count", "percent", "count"] as const;
export const MATCH_MODES = ["option_id", "option_text", "option_id_or_text"] as const;
export type ResultDisplay = (typeof RESULT_DISPLAYS)[number];
export type MatchMode = (typeof MATCH_MODES)[number];

export const VOTING_CONFIG_LIMIT = 5;
export const OPTION_MIN = 2;
export const OPTION_MAX = 10;
export const TITLE_MAX = 48;
export const OPTION_TEXT_MAX = 40;
export const DURATION_MAX = 86_400;
export const DEFAULT_DURATION = 120;

export interface VotingOption {
  id: string;
  text: string;
}
export interface VotingConfig {
  title: string;
  durationSeconds: number;
  resultDisplay: ResultDisplay;
  allowMultipleVotes: boolean;
  sortByResult: boolean;
  voteMatchMode: MatchMode;
  options: VotingOption[];
}

export type VoteStatus = "idle" | "running" | "ended";
export interface VoteResult {
  optionId: string;
  votes: number;
}
export interface VotingSnapshot {
  configId: string;
  roomTiktokId: string;
  status: VoteStatus;
  remainingSeconds: number;
  startedAt: number | null;
  endedAt: number | null;
  updatedAt: number;
  results: VoteResult[];
  seq?: number;
}

const pick = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  (allowed as readonly unknown[]).includes(value) ? (value as T) : fallback;

/// Ids renumbered "1", "2", … in order; at most 10, padded to 2.
export function normalizeOptions(value: unknown): VotingOption[] {
  const list = Array.isArray(value) ? value.slice(0, OPTION_MAX) : [];
  const options = list.map((o, i) => ({
    id: String(i + 1),
    text: o && typeof o === "object" && "text" in o ? String((o as { text: unknown }).text ?? "") : "",
  }));
  while (options.length < OPTION_MIN) options.push({ id: String(options.length + 1), text: "" });
  return options;
}

export function normalizeVotingConfig(raw: Record<string, unknown>): VotingConfig {
  const duration = clampInt(raw.durationSeconds, 1, DURATION_MAX, DEFAULT_DURATION);
  return {
    title: typeof raw.title === "string" ? raw.title : "",
    // 0 is no duration at all: it reads as the default.
    durationSeconds: typeof raw.durationSeconds === "number" && Math.round(raw.durationSeconds) === 0 ? DEFAULT_DURATION : duration,
    resultDisplay: pick(raw.resultDisplay, RESULT_DISPLAYS, "percent_and_count"),
    allowMultipleVotes: unlessFalse(raw.allowMultipleVotes),
    sortByResult: unlessFalse(raw.sortByResult),
    voteMatchMode: pick(raw.voteMatchMode, MATCH_MODES, "option_id"),
    options: normalizeOptions(raw.options),
  };
}

/// The configuration as it is written: title and texts cut to their limits.
export function votingBody(config: VotingConfig): VotingConfig {
  return {
    ...config,
    title: clippedText(config.title, TITLE_MAX),
    durationSeconds: clampInt(config.durationSeconds, 1, DURATION_MAX, DEFAULT_DURATION),
    options: normalizeOptions(config.options.map((o) => ({ text: clippedText(o.text, OPTION_TEXT_MAX) }))),
  };
}

const wholeAtLeast0 = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0);
const msOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function defaultSnapshot(configId: string, config: VotingConfig, room: string, now: number): VotingSnapshot {
  return {
    configId,
    roomTiktokId: room,
    status: "idle",
    remainingSeconds: config.durationSeconds,
    startedAt: null,
    endedAt: null,
    updatedAt: now,
    results: config.options.map((o) => ({ optionId: o.id, votes: 0 })),
  };
}

/// One result per option id in option order; missing ids count 0.
export function alignResults(results: readonly VoteResult[], options: readonly VotingOption[]): VoteResult[] {
  const votes = new Map(results.map((r) => [String(r.optionId), wholeAtLeast0(r.votes)]));
  return options.map((o) => ({ optionId: o.id, votes: votes.get(o.id) ?? 0 }));
}

export function normalizeVotingSnapshot(raw: unknown, configId: string, config: VotingConfig, room: string, now: number): VotingSnapshot {
  if (!raw || typeof raw !== "object") return defaultSnapshot(configId, config, room, now);
  const r = raw as Record<string, unknown>;
  const results = Array.isArray(r.results)
    ? r.results
        .filter((x): x is Record<string, unknown> => Boolean(x) && typeof x === "object")
        .map((x) => ({ optionId: String(x.optionId ?? ""), votes: wholeAtLeast0(x.votes) }))
    : [];
  const snapshot: VotingSnapshot = {
    configId,
    roomTiktokId: typeof r.roomTiktokId === "string" ? r.roomTiktokId : room,
    status: pick(r.status, ["idle", "running", "ended"] as const, "idle"),
    remainingSeconds: wholeAtLeast0(r.remainingSeconds),
    startedAt: msOrNull(r.startedAt),
    endedAt: msOrNull(r.endedAt),
    updatedAt: msOrNull(r.updatedAt) ?? now,
    results: alignResults(results, config.options),
  };
  if (typeof r.seq === "number") snapshot.seq = r.seq;
  return snapshot;
}

/// "MM:SS", the minutes not wrapped at 60.
export function remainingText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

export interface ResultLine {
  optionId: string;
  label: string;
  value: string;
  votes: number;
  share: number;
}

/// The result lines as the widget shows them.
export function resultLines(
  config: VotingConfig,
  results: readonly VoteResult[],
  defaultName: (index: number) => string,
): ResultLine[] {
  const aligned = alignResults(results, config.options);
  const total = aligned.reduce((sum, r) => sum + r.votes, 0);
  const lines = config.options.map((o, i) => {
    const votes = aligned[i].votes;
    const share = total > 0 ? Math.round((votes / total) * 100) : 0;
    const value =
      config.resultDisplay === "percent" ? `${share}%` : config.resultDisplay === "count" ? String(votes) : `${votes} (${share}%)`;
    return { optionId: o.id, label: `${i + 1}. ${o.text || defaultName(i + 1)}`, value, votes, share, order: i };
  });
  if (config.sortByResult) lines.sort((a, b) => b.votes - a.votes || a.order - b.order);
  return lines.map(({ order: _o, ...line }) => line);
}
