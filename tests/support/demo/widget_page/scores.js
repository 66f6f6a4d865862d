// Shows the anchors and scores of the newest state frame the realtime link
// delivered (app.js opens the link and keeps the frames in window.__widget).
// Event frames (a gift, a comment) carry no anchors: the list stays as the
// last state left it until the next state comes.
(() => {
  /// The anchors of the newest frame that carries them, or null when none does.
  function newestAnchors(frames) {
    for (let i = frames.length - 1; i >= 0; i--) {
      const payload = frames[i] && frames[i].payload;
      if (payload && Array.isArray(payload.anchors)) return payload.anchors;
    }
    return null;
  }

  function rowsOf(anchors) {
    return anchors.map((anchor) => ({
      name: String(anchor.name ?? anchor.id ?? ""),
      score: String(Math.round(Number(anchor.score) || 0)),
    }));
  }

  if (typeof module === "object" && module.exports) {
    module.exports = { newestAnchors, rowsOf };
    return;
  }

  const list = document.getElementById("scores");
  let shown = 0;
  setInterval(() => {
    const frames = (window.__widget && window.__widget.frames) || [];
    if (frames.length === shown) return;
    shown = frames.length;
    const anchors = newestAnchors(frames);
    if (!anchors) return;
    list.replaceChildren(
      ...rowsOf(anchors).map((row) => {
        const item = document.createElement("li");
        const score = document.createElement("span");
        item.textContent = row.name;
        score.textContent = row.score;
        item.append(score);
        return item;
      }),
    );
  }, 250);
})();
