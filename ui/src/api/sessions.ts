// The vendor's sessions, rounds, score adjustments, gift records and
// archives, each answering the envelope.
import type { LibraryAnchor, VendorRecord } from "../domain/preset_record";
import type { StoredSession } from "../domain/session";
import { vendorRequest, type Envelope, type RequestOptions } from "./client";

export interface Caller {
  token?: string | null;
  language?: string | null;
}

const seg = encodeURIComponent;

/// How an answer's body is read, where not by the text's parse.
export type BodyReading = Pick<RequestOptions, "readBody" | "fetchAside">;

function call<T = unknown>(caller: Caller, path: string, method = "GET", body?: unknown, timeoutMs?: number, reading?: BodyReading): Promise<Envelope<T>> {
  return vendorRequest<T>(path, { method, body, token: caller.token, language: caller.language, timeoutMs, ...reading });
}

function query(params: Record<string, string | undefined | null>) {
  const parts = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null && v !== "")
    .map(([k, v]) => `${k}=${seg(String(v))}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

export interface SessionOpen {
  roomId: string;
  presetId: string;
  tiktokRoomId?: string | null;
  tiktokId?: string | null;
  tiktokUniqueId?: string | null;
}

export const sessionsApi = {
  create: (c: Caller, o: SessionOpen) => call(c, `/sessions${query({ ...o })}`, "POST"),
  start: (c: Caller, id: string) => call(c, `/sessions/${seg(id)}/start`, "POST"),
  end: (c: Caller, id: string, timeoutMs?: number) => call<StoredSession>(c, `/sessions/${seg(id)}/end`, "POST", undefined, timeoutMs),
  resumable: (c: Caller, roomId: string) => call<StoredSession | null>(c, `/sessions/room/${seg(roomId)}/resumable`),
  archives: (c: Caller, roomId: string, limit?: number) =>
    call<unknown[]>(c, `/sessions/room/${seg(roomId)}/archives${query({ limit: limit === undefined ? undefined : String(limit) })}`),
  rounds: (c: Caller, id: string) => call<unknown[]>(c, `/sessions/${seg(id)}/rounds?roundType=NORMAL`),
  reviveRounds: (c: Caller, id: string) => call<unknown[]>(c, `/sessions/${seg(id)}/rounds?roundType=REVIVE`),
  createRevive: (c: Caller, id: string, body: unknown) =>
    call<{ roundId: string; roundNumber: number }>(c, `/rounds/session/${seg(id)}/revive/create`, "POST", body),
  /// A revive round's configuration, start, pause, resume or end (the end's body adds its result).
  reviveStep: (c: Caller, id: string, roundId: string, step: "config" | "start" | "pause" | "resume" | "end", body?: unknown) =>
    call(c, `/rounds/session/${seg(id)}/revive/${seg(roundId)}/${step}`, "POST", body),
  startCurrent: (c: Caller, id: string, context?: unknown) =>
    call(c, `/rounds/session/${seg(id)}/start-current`, "POST", context),
  pauseCurrent: (c: Caller, id: string) => call(c, `/rounds/session/${seg(id)}/pause-current`, "POST"),
  resumeCurrent: (c: Caller, id: string) => call(c, `/rounds/session/${seg(id)}/resume-current`, "POST"),
  endCurrent: (c: Caller, id: string, record: unknown, timeoutMs?: number) =>
    call(c, `/rounds/session/${seg(id)}/end-current`, "POST", record, timeoutMs),
  createNext: (c: Caller, id: string) => call(c, `/rounds/session/${seg(id)}/create-next`, "POST"),
  adjustments: (c: Caller, id: string, anchorId?: string) =>
    call<unknown[]>(c, `/sessions/${seg(id)}/score-adjustments${query({ anchorId })}`),
  addAdjustment: (c: Caller, id: string, body: unknown) => call<{ id?: unknown }>(c, `/sessions/${seg(id)}/score-adjustments`, "POST", body),
  unattachedGifts: (c: Caller, id: string, includeAssigned = false) =>
    call<unknown[]>(c, `/sessions/${seg(id)}/gifts/unattached${includeAssigned ? "?includeAssigned=true" : ""}`),
  /// A page of the session's gift timeline, newest first ("filter" unless "all").
  giftTimeline: (c: Caller, id: string, q: { cursor?: string | null; since?: number | null; limit: number; filter?: string }) =>
    call<unknown>(c, `/sessions/${seg(id)}/gifts/timeline${query({
      cursor: q.cursor,
      since: q.since === null || q.since === undefined ? null : String(q.since),
      limit: String(q.limit),
      filter: q.filter === "all" ? null : q.filter,
    })}`),
  /// `reading` may read the records where it likes (the answer's data is then what it made of them).
  roundGifts: <T = unknown[]>(c: Caller, id: string, roundId: string, reading?: BodyReading) =>
    call<T>(c, `/sessions/${seg(id)}/rounds/${seg(roundId)}/gifts`, "GET", undefined, undefined, reading),
  batchAssign: (c: Caller, body: { assignedAnchorId: string; assignedAnchorName: string; scope: string; ids: string[] }) =>
    call<{ updated: number }>(c, `/gifts/batch-assign`, "PATCH", body),
  presetOrder: (c: Caller, roomTiktokId: string, presetIds: string[]) =>
    call<VendorRecord[]>(c, `/presets/display-order?roomTiktokId=${seg(roomTiktokId)}`, "PUT", { presetIds }),
  gameConfig: (c: Caller, presetId: string, body: unknown) => call<VendorRecord>(c, `/presets/${seg(presetId)}/game-config`, "PUT", body),
  // Anchors an archive brings into a preset.
  createAnchor: (c: Caller, roomTiktokId: string, body: { name: string; avatarUrl: string | null }) =>
    call<LibraryAnchor>(c, `/anchors?roomTiktokId=${seg(roomTiktokId)}`, "POST", body),
  addPresetAnchors: (c: Caller, presetId: string, anchorIds: string[]) =>
    call<VendorRecord>(c, `/presets/${seg(presetId)}/anchors/batch`, "POST", { anchorIds }),
  room: (c: Caller, roomId: string) => call(c, `/rooms/${seg(roomId)}`),
  updateRoom: (c: Caller, roomId: string, body: unknown) => call(c, `/rooms/${seg(roomId)}`, "PUT", body),
};
