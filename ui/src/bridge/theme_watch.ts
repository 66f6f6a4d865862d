// In the main window, tells the widget preview when the page's theme turns
// between dark and light.
export function currentTheme(root: Element): "dark" | "light" {
  return root.classList.contains("dark") ? "dark" : "light";
}

export function watchTheme(win: Window, notify: (theme: "dark" | "light") => void): MutationObserver | null {
  if (new URLSearchParams(win.location.search).has("window")) return null;
  const root = win.document.documentElement;
  let last = currentTheme(root);
  const observer = new (win as Window & typeof globalThis).MutationObserver(() => {
    const now = currentTheme(root);
    if (now === last) return;
    last = now;
    notify(now);
  });
  observer.observe(root, { attributes: true, attributeFilter: ["class", "data-theme"] });
  return observer;
}

let lastStamp = 0;

/// A message for the widget preview window stamped with a number that grows
/// with every message, across reloads of the page too: the calls that carry
/// them may reach the preview in another order than they were sent (two
/// watchers tell it each theme change), and it keeps the newest of each kind.
export function stampPreviewMessage<T extends object>(message: T): T & { seq: number } {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return { ...message, seq: lastStamp };
}
