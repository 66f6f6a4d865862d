// The developer-tool shortcuts the window swallows.
export function isDevKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): boolean {
  const key = e.key.toUpperCase();
  if (key === "F12") return true;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod) return false;
  if (e.shiftKey && ["I", "J", "C"].includes(key)) return true;
  if (e.altKey && ["I", "J", "C", "U"].includes(key)) return true;
  return key === "U";
}

export function swallowDevKeys(e: KeyboardEvent) {
  if (!isDevKey(e)) return;
  e.preventDefault();
  e.stopPropagation();
}
