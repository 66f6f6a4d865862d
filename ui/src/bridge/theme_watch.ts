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
