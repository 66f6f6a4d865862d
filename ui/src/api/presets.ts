// The vendor's presets, preset anchors, the anchor library and hosted avatars,
// all with the signed-in account's token.
import type { LibraryAnchor, VendorRecord } from "../domain/preset_record";
import { TRANSFER_TIMEOUT_MS, vendorRequest, type Envelope } from "./client";
import type { Caller } from "./sessions";


export const NO_UPDATE_PAYLOAD = "No update payload provided";
const UPDATE_FIELDS = ["name", "gameMode", "tiktokUniqueId", "sticker", "pk", "free", "solo", "multiPk", "targetGifts"];

export function roomQuery(roomTiktokId: string, joiner: "?" | "&" = "?"): string {
  return `${joiner}roomTiktokId=${encodeURIComponent(roomTiktokId.trim())}`;
}

function call<T = unknown>(caller: Caller, path: string, method = "GET", body?: unknown): Promise<Envelope<T>> {
  return vendorRequest<T>(path, { method, body, language: caller.language });
}

const seg = encodeURIComponent;

// Preset records come as the vendor writes them; `presetOfVendor` reads them.
export const listPresets = (c: Caller, room: string) => call<VendorRecord[]>(c, "/presets" + roomQuery(room));
export const createPreset = (c: Caller, room: string, body: Record<string, unknown>) =>
  call(c, "/presets" + roomQuery(room), "POST", body);

/// Only the known fields go out; with none, nothing is sent.
export async function updatePreset(c: Caller, id: string, body: Record<string, unknown>): Promise<Envelope> {
  const fields: Record<string, unknown> = {};
  for (const key of UPDATE_FIELDS) if (body[key] !== undefined) fields[key] = body[key];
  if (Object.keys(fields).length === 0) return { success: false, error: NO_UPDATE_PAYLOAD };
  return call(c, `/presets/${seg(id)}/game-config`, "PUT", fields);
}

export const deletePreset = (c: Caller, id: string) => call(c, `/presets/${seg(id)}`, "DELETE");
export const addPresetAnchor = (c: Caller, id: string, anchorId: string, displayOrder: number) =>
  call(c, `/presets/${seg(id)}/anchors`, "POST", { anchorId, displayOrder });
export const addPresetAnchors = (c: Caller, id: string, anchorIds: string[]) =>
  call(c, `/presets/${seg(id)}/anchors/batch`, "POST", { anchorIds });
export const removePresetAnchor = (c: Caller, id: string, anchorId: string) =>
  call(c, `/presets/${seg(id)}/anchors/${seg(anchorId)}`, "DELETE");
export const clearPresetAnchors = (c: Caller, id: string) => call(c, `/presets/${seg(id)}/anchors`, "DELETE");
export const savePresetOrder = (c: Caller, room: string, presetIds: string[]) =>
  call<VendorRecord[]>(c, "/presets/display-order" + roomQuery(room), "PUT", { presetIds });

export interface LibraryAnchorFields {
  name: string;
  tiktokId?: string | null;
  tiktokUniqueId?: string | null;
  avatarUrl?: string | null;
  exclusiveGiftId?: string | null;
  exclusiveGiftIconUrl?: string | null;
  exclusiveGiftName?: string | null;
}

export const createLibraryAnchor = (c: Caller, room: string, fields: LibraryAnchorFields) =>
  call<LibraryAnchor>(c, "/anchors" + roomQuery(room), "POST", fields);
export const updateLibraryAnchor = (c: Caller, id: string, fields: LibraryAnchorFields) =>
  call<LibraryAnchor>(c, `/anchors/${seg(id)}`, "PUT", fields);
export const deleteLibraryAnchor = (c: Caller, id: string) => call(c, `/anchors/${seg(id)}`, "DELETE");
export const storeAvatarFromUrl = (c: Caller, imageUrl: string) =>
  call<{ url: string }>(c, "/media/oss/avatar/url", "POST", { imageUrl });

/// The avatar file as a multipart form with the field "file". The body is
/// built as bytes: the shell's fetch carries bytes, not form objects.
export async function uploadAvatarFile(c: Caller, file: File): Promise<Envelope<{ url: string }>> {
  const boundary = "----zelto" + Math.random().toString(16).slice(2);
  const name = file.name.replace(/["\r\n]/g, "_");
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\n` +
    `Content-Type: ${file.type || "application/octet-stream"}\r\n\r\n`;
  return vendorRequest("/media/oss/avatar/file", {
    method: "POST",
    rawBody: new Blob([head, await file.arrayBuffer(), `\r\n--${boundary}--\r\n`]),
    headers: { "Content-Type": `multipart/form-data; boundary=${boundary}` },
    timeoutMs: TRANSFER_TIMEOUT_MS,
    language: c.language,
  });
}
