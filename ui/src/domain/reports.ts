// The vendor's session reports and the rooms they name, as the reports page
// lists them.

export interface SessionReport {
  sessionId: string;
  roomId?: string | null;
  roomTiktokId?: string | null;
  roomTitle?: string | null;
  gameMode?: string | null;
  presetName?: string | null;
  startedAt?: number | null;
  createdAt?: number | null;
  endedAt?: number | null;
  status?: string | null;
  totalGifts?: number | null;
  totalDiamonds?: number | null;
}

export interface RoomRecord {
  id: string;
  tiktokId: string;
  platform?: string;
  title?: string;
}
