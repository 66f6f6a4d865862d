// The TikTok or Douyin profile behind an anchor's id.
import { callGroup } from "../../api/native";
import { serverBaseUrl } from "../../api/client";
import type { useAppStore } from "../../stores/app";

type Store = ReturnType<typeof useAppStore>;

export interface Profile {
  nickname: string;
  uniqueId: string;
  userId: string;
  avatarUrl: string;
}

/// Leading "@" removed, trimmed, lower-cased.
export function normaliseTiktokId(value: string): string {
  return value.replace(/^@+/, "").trim().toLowerCase();
}

/// The host name a profile lookup asks for.
export function profileHostName(text: string, douyin: boolean): string {
  const trimmed = text.trim();
  if (douyin) {
    const link = /\/user\/([^/?#\s]+)/.exec(trimmed);
    if (link) return link[1];
    return /^[A-Za-z0-9_-]+$/.test(trimmed) ? trimmed : trimmed;
  }
  const at = trimmed.indexOf("@");
  if (at >= 0) {
    const rest = /^[^/\s]+/.exec(trimmed.slice(at + 1));
    if (rest) return normaliseTiktokId(rest[0]);
  }
  return /^[A-Za-z0-9_.]+$/.test(trimmed) ? normaliseTiktokId(trimmed) : trimmed;
}

export async function lookUpProfile(store: Store, tiktokId: string): Promise<Profile | null> {
  const platform = store.currentRoom?.platform || "tiktok";
  try {
    const answer = await callGroup("tiktokLive", "resolveProfile", {
      hostName: profileHostName(tiktokId, platform === "douyin"),
      platform,
      authorization: store.user?.accessToken || undefined,
      serverBaseUrl: serverBaseUrl(),
      useProxy: store.settings.useLiveWsProxy ?? true,
      apiProxyUrl: (store.settings.liveWsApiProxyUrl ?? "").trim(),
    });
    const data = answer?.success ? answer.data : null;
    if (!data?.avatarUrl) return null;
    return {
      nickname: String(data.nickname ?? ""),
      uniqueId: String(data.uniqueId ?? ""),
      userId: String(data.userId ?? ""),
      avatarUrl: String(data.avatarUrl),
    };
  } catch {
    return null;
  }
}
