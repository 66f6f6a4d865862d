// The vendor's session reports and the live gift assignment, each answering
// the envelope (the export answers the file).
import { vendorDownload, vendorRequest, type Download, type Envelope } from "./client";
import type { SessionReport } from "../domain/reports";

const seg = encodeURIComponent;

function query(params: Record<string, string | number | undefined | null>) {
  const parts = Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null && v !== "")
    .map(([k, v]) => `${k}=${seg(String(v))}`);
  return parts.length ? `?${parts.join("&")}` : "";
}

export interface ReportGiftRecord {
  messageId?: string | null;
  recordId?: string | null;
  sourceId?: string | null;
  groupId?: string | null;
  userId?: string | null;
  timestamp?: number | null;
  userProfileName?: string | null;
  userName?: string | null;
  senderTiktokId?: string | null;
  giftId?: string | number | null;
  giftName?: string | null;
  giftIcon?: string | null;
  quantity?: number | null;
  isCombo?: boolean | null;
  comboTotal?: number | null;
  diamondCost?: number | null;
  totalCost?: number | null;
  bindType?: string | null;
  assignedAnchorName?: string | null;
  anchorName?: string | null;
}

export interface GiftPage {
  content: ReportGiftRecord[];
  totalElements: number;
  totalDiamonds: number;
  totalPages: number;
  page: number;
  size: number;
  unfilteredTotalElements?: number;
  unfilteredTotalDiamonds?: number;
}

export const emptyGiftPage = (): GiftPage => ({ content: [], totalElements: 0, totalDiamonds: 0, totalPages: 0, page: 0, size: 20 });

export interface LiveSession {
  roomId: string;
  startTime?: number | null;
  endTime?: number | null;
}

export interface RoomAnchor {
  id: string;
  name?: string | null;
  avatarUrl?: string | null;
  tiktokId?: string | null;
  tiktokUniqueId?: string | null;
}

export const PAGE_SIZE = 20;
export const LIVE_DAYS = 5;

export const reportsApi = {
  recent: () => vendorRequest<SessionReport[]>("/reports/sessions/recent"),
  exportFile: (sessionId: string, timezone: string | undefined): Promise<Download> =>
    vendorDownload(`/reports/session/${seg(sessionId)}/export${query({ timezone })}`),
  liveSessions: (roomTiktokId: string) =>
    vendorRequest<LiveSession[]>(`/gifts/live-assignment/rooms${query({ roomTiktokId, days: LIVE_DAYS })}`),
  assigned: (roomTiktokId: string, tiktokRoomId: string, page: number) =>
    vendorRequest<GiftPage>(`/gifts/live-assignment/assigned${query({ roomTiktokId, tiktokRoomId, page, size: PAGE_SIZE })}`),
  unassigned: (roomTiktokId: string, tiktokRoomId: string, page: number, minDiamonds: number) =>
    vendorRequest<GiftPage>(
      `/gifts/live-assignment/unassigned${query({ roomTiktokId, tiktokRoomId, page, size: PAGE_SIZE, minDiamonds: minDiamonds > 0 ? minDiamonds : undefined })}`,
    ),
  assign: (body: { roomTiktokId: string; tiktokRoomId: string; messageId: string; assignedAnchorId: string; groupId?: string }) =>
    vendorRequest<{ record?: ReportGiftRecord }>("/gifts/live-assignment/assign", { method: "POST", body }),
  /// A session's rounds (or its defenders' revive rounds, each a contest of
  /// its own), and its gift records (those outside any round name none).
  rounds: (sessionId: string, roundType: "NORMAL" | "REVIVE" = "NORMAL") =>
    vendorRequest<unknown[]>(`/sessions/${seg(sessionId)}/rounds${query({ roundType })}`),
  sessionGifts: (sessionId: string) => vendorRequest<unknown[]>(`/gifts/session/${seg(sessionId)}`),
  anchors: (roomTiktokId: string) => vendorRequest<RoomAnchor[]>(`/anchors${query({ roomTiktokId: roomTiktokId.trim() })}`),
};

/// An answer's failure text: `error`, else `message`, else `fallback`.
export const envelopeError = (answer: Envelope<unknown>, fallback: string) =>
  (typeof answer.error === "string" && answer.error) || (typeof answer.message === "string" && answer.message) || fallback;
