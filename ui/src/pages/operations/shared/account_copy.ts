// Copying a viewer's account id: the first of the sender's TikTok id and
// the user id that is not empty and not only digits (a bare number is an
// internal id, useless to the host).
export function copyableAccountId(senderTiktokId: unknown, userId: unknown): string | null {
  for (const v of [senderTiktokId, userId]) {
    const text = typeof v === "string" ? v.trim() : "";
    if (text && !/^\d+$/.test(text)) return text;
  }
  return null;
}

/// Writes `text` to the clipboard, else through a hidden text area and the
/// copy command; throws "CLIPBOARD_EMPTY", "CLIPBOARD_UNAVAILABLE" or
/// "CLIPBOARD_WRITE_FAILED".
export async function copyText(text: string): Promise<void> {
  if (!text) throw new Error("CLIPBOARD_EMPTY");
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Refused (no focus, no permission): the copy command may still work.
    }
  }
  if (typeof document === "undefined" || typeof document.execCommand !== "function") throw new Error("CLIPBOARD_UNAVAILABLE");
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const done = document.execCommand("copy");
  area.remove();
  if (!done) throw new Error("CLIPBOARD_WRITE_FAILED");
}
