// The native secret store: the account's refresh token and the collector
// authorization live there, never in the page's storage. Without the
// bridge (a plain browser) nothing is kept across loads.
import { nativeGroup } from "../bridge/native";

export const ACCOUNT_SECRET_KEY = "account.refresh-token";
export const COLLECTOR_SECRET_KEY = "collector.authorization";

function group() {
  return nativeGroup("secretStore");
}

export async function readSecret(key: string): Promise<string | null> {
  const read = group()?.read;
  if (!read) return null;
  try {
    const answer = await read({ key });
    return answer?.success && typeof answer.value === "string" ? answer.value : null;
  } catch {
    return null;
  }
}

export async function writeSecret(key: string, value: string): Promise<boolean> {
  const write = group()?.write;
  if (!write) return false;
  try {
    const answer = await write({ key, value });
    if (!answer?.success) console.warn("[AuthSession] secret not stored", key, answer?.error);
    return Boolean(answer?.success);
  } catch (error) {
    console.warn("[AuthSession] secret not stored", key, error);
    return false;
  }
}

export async function deleteSecret(key: string): Promise<void> {
  const remove = group()?.delete;
  if (!remove) return;
  try {
    await remove({ key });
  } catch {
    // Nothing stored, or nothing to reach.
  }
}

// Writes and deletions of one key run in call order.
const chains = new Map<string, Promise<unknown>>();
export function queueSecret(key: string, value: string | null): Promise<unknown> {
  const next: Promise<unknown> = (chains.get(key) ?? Promise.resolve()).then(
    (): Promise<unknown> => (value === null || value === "" ? deleteSecret(key) : writeSecret(key, value)),
  );
  chains.set(key, next);
  return next;
}

/// The stored refresh token of `userId`, if the one stored is that account's.
export async function storedRefreshToken(userId: string): Promise<string | null> {
  const text = await readSecret(ACCOUNT_SECRET_KEY);
  if (!text) return null;
  try {
    // Parsed text, read through its checks below.
    const record: { userId?: unknown; refreshToken?: unknown } | null = JSON.parse(text);
    return record?.userId === userId && typeof record.refreshToken === "string" && record.refreshToken
      ? record.refreshToken
      : null;
  } catch {
    return null;
  }
}

export function accountSecret(userId: string, refreshToken: string) {
  return JSON.stringify({ userId, refreshToken });
}
