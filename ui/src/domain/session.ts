// The vendor's session record as the page keeps it: its mode, status and
// rounds, read from the vendor's JSON and updated by round answers.

export type Mode = "pk" | "free" | "solo" | "multi_pk" | "sticker";
export type RoundStatus = "idle" | "running" | "paused" | "ended";

export interface Session {
  id: string;
  roomId?: string;
  presetId?: string;
  mode: Mode;
  status: "idle" | "running" | "ended";
  startedAt?: number | null;
  endedAt?: number | null;
  currentRound: number;
  currentRoundId?: string | null;
  currentRoundStatus?: RoundStatus;
  currentRoundStartedAt?: number | null;
  currentRoundEndedAt?: number | null;
  rounds?: unknown[];
  tiktokRoomId?: string | null;
}

const GAME_MODES: Record<string, Mode> = { PK: "pk", FREE: "free", SOLO: "solo", MULTI_PK: "multi_pk" };

export function modeOf(gameMode: unknown): Mode {
  return GAME_MODES[String(gameMode ?? "")] ?? "sticker";
}

export function gameModeOf(mode: Mode): string {
  return mode === "multi_pk" ? "MULTI_PK" : mode.toUpperCase();
}

function sessionStatusOf(value: unknown): Session["status"] {
  return value === "RUNNING" ? "running" : value === "ENDED" ? "ended" : "idle";
}

function roundStatusOf(value: unknown): RoundStatus | undefined {
  const text = String(value ?? "").toUpperCase();
  return text === "RUNNING" || text === "PAUSED" || text === "ENDED" || text === "IDLE"
    ? (text.toLowerCase() as RoundStatus)
    : undefined;
}

const idText = (v: unknown) => (v === undefined || v === null || v === "" ? undefined : String(v));
const positiveRound = (v: unknown, fallback: number) => {
  const n = Number(v);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : fallback;
};

/// The vendor's session record as the page keeps it; none when it has no id.
// Untyped: the vendor's session JSON before this guard reads it.
export function normalizeSession(raw: any): Session | null {
  if (!raw || typeof raw !== "object" || idText(raw.id) === undefined) return null;
  return {
    id: String(raw.id),
    roomId: idText(raw.roomId),
    presetId: idText(raw.presetId),
    mode: modeOf(raw.gameMode ?? (typeof raw.mode === "string" ? raw.mode.toUpperCase() : undefined)),
    status: sessionStatusOf(typeof raw.status === "string" ? raw.status.toUpperCase() : raw.status),
    startedAt: raw.startedAt ?? null,
    endedAt: raw.endedAt ?? null,
    currentRound: positiveRound(raw.currentRound, 1),
    currentRoundId: idText(raw.currentRoundId) ?? null,
    currentRoundStatus: roundStatusOf(raw.currentRoundStatus),
    currentRoundStartedAt: raw.currentRoundStartedAt ?? null,
    currentRoundEndedAt: raw.currentRoundEndedAt ?? null,
    rounds: Array.isArray(raw.rounds) ? raw.rounds : [],
    tiktokRoomId: idText(raw.tiktokRoomId) ?? null,
  };
}

/// A round answer {sessionStatus, currentRound, roundId, roundStatus,
/// startedAt, endedAt} applied to the session.
// Untyped: the vendor's round answer JSON, each field checked before use.
export function applyRoundAnswer(session: Session, answer: any): Session {
  if (!answer || typeof answer !== "object") return session;
  const next = { ...session };
  if (answer.sessionStatus !== undefined) next.status = sessionStatusOf(String(answer.sessionStatus).toUpperCase());
  if (answer.currentRound !== undefined) next.currentRound = positiveRound(answer.currentRound, session.currentRound);
  if (answer.roundId !== undefined) next.currentRoundId = idText(answer.roundId) ?? null;
  const status = roundStatusOf(answer.roundStatus);
  if (status) next.currentRoundStatus = status;
  if (answer.startedAt !== undefined) next.currentRoundStartedAt = answer.startedAt;
  if (answer.endedAt !== undefined) next.currentRoundEndedAt = answer.endedAt;
  return next;
}

/// The open session as the container keeps it: the deck adds the vendor's
/// name of the mode.
export type StoredSession = Session & { gameMode?: string };
