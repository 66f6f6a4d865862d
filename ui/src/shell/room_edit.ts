// Adding, editing and deleting the account's rooms on the vendor.
import { serverBaseUrl, vendorRequest, type Envelope } from "../api/client";
import { callGroup } from "../api/native";
import { jsonAt } from "../bridge/native";
import type { Room, useAppStore } from "../stores/app";
import { MAX_ROOMS } from "../pages/room_data";

type Store = ReturnType<typeof useAppStore>;
export type Platform = "tiktok" | "douyin";

/// The room id in what the host typed: TikTok a user name (from a profile
/// link after "@"), lower-cased; Douyin a sec-uid (from a link after
/// "/user/"). Null when there is none.
export function extractRoomId(input: string, platform: Platform): string | null {
  const text = input.trim();
  if (platform === "douyin") {
    const link = /\/user\/([A-Za-z0-9_-]+)/.exec(text);
    if (link) return link[1];
    return /^[A-Za-z0-9_-]+$/.test(text) ? text : null;
  }
  if (/^https?:\/\//i.test(text) || text.includes("/")) {
    const link = /@([A-Za-z0-9_.]+)/.exec(text);
    return link ? link[1].toLowerCase() : null;
  }
  const bare = text.replace(/^@/, "");
  return /^[A-Za-z0-9_.]+$/.test(bare) ? bare.toLowerCase() : null;
}

export interface RoomProfile {
  avatarUrl?: string;
  nickname?: string;
  uniqueId?: string;
  userId?: string;
}

/// The profile behind an id, or null when the native side found none.
export async function resolveProfile(store: Store, hostName: string, platform: Platform): Promise<RoomProfile | null> {
  const s = store.settings;
  try {
    const answer = await callGroup("tiktokLive", "resolveProfile", {
      hostName,
      platform,
      authorization: store.user?.accessToken ?? "",
      serverBaseUrl: serverBaseUrl(),
      useProxy: s.useLiveWsProxy,
      apiProxyUrl: s.liveWsApiProxyUrl,
    });
    const data = jsonAt(answer, "data") ?? null;
    if (answer?.success === false || !data || typeof data !== "object") return null;
    return data as RoomProfile;
  } catch {
    return null;
  }
}

/// The picture copied to the vendor's storage; null when that failed.
export async function copyCover(url: string | undefined): Promise<string | null> {
  if (!url || !/^https?:\/\//i.test(url)) return null;
  const answer = await vendorRequest<{ url?: unknown }>("/media/oss/avatar/url", { method: "POST", body: { imageUrl: url } });
  return answer.success && typeof answer.data?.url === "string" ? answer.data.url : null;
}

export interface RoomDraft {
  id: string;
  platform: Platform;
  title: string;
  profile: RoomProfile | null;
}

/// A new room from the draft (profile data where there is one).
export async function createRoom(store: Store, draft: RoomDraft): Promise<Envelope<Room>> {
  if (store.userRooms.length >= MAX_ROOMS) return { success: false, error: "roomLimitReached" };
  const cover = draft.profile ? await copyCover(draft.profile.avatarUrl) : null;
  const body: Record<string, unknown> = {
    tiktokId: draft.profile?.uniqueId || draft.id,
    platform: draft.platform,
    title: draft.title.trim() || draft.profile?.nickname || undefined,
  };
  if (draft.profile?.userId) body.tiktokUniqueId = draft.profile.userId;
  if (cover) body.coverImage = cover;
  const answer = await vendorRequest<Room>("/rooms", { method: "POST", body });
  if (answer.success && answer.data) {
    store.userRooms = [...store.userRooms, answer.data];
    if (!store.currentRoom) store.selectRoom(answer.data);
  }
  return answer;
}

/// An edited room: the title alone when the id stayed, else the new id's data.
export async function updateRoom(store: Store, room: Room, draft: RoomDraft | { title: string }): Promise<Envelope<Room>> {
  const body: Record<string, unknown> = {};
  const title = draft.title.trim();
  if (title) body.title = title;
  if ("id" in draft && draft.id !== room.tiktokId) {
    body.tiktokId = draft.profile?.uniqueId || draft.id;
    if (draft.profile?.userId) body.tiktokUniqueId = draft.profile.userId;
    const cover = draft.profile ? await copyCover(draft.profile.avatarUrl) : null;
    if (cover) body.coverImage = cover;
  }
  const answer = await vendorRequest<Room>(`/rooms/${encodeURIComponent(room.id)}`, { method: "PUT", body });
  if (answer.success) {
    const saved: Room = answer.data && typeof answer.data === "object" ? answer.data : { ...room, ...body };
    store.userRooms = store.userRooms.map((r) => (r.id === room.id ? saved : r));
    if (store.currentRoom?.id === room.id) store.currentRoom = saved;
  }
  return answer;
}

/// Deletes a room; the first remaining one becomes current when the current
/// one went (answered as `switched`).
export async function deleteRoom(store: Store, room: Room): Promise<Envelope & { switched?: Room | null }> {
  const answer = await vendorRequest(`/rooms/${encodeURIComponent(room.id)}`, { method: "DELETE" });
  if (!answer.success) return answer;
  store.userRooms = store.userRooms.filter((r) => r.id !== room.id);
  if (store.currentRoom?.id !== room.id) return answer;
  const next = store.userRooms[0] ?? null;
  store.selectRoom(next);
  return { ...answer, switched: next };
}
