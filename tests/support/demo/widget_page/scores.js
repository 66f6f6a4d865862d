// Shows the anchors and scores of the newest frame the realtime link
// delivered (app.js opens the link and keeps the frames in window.__widget).
(() => {
  const list = document.getElementById("scores");
  let shown = 0;
  setInterval(() => {
    const frames = (window.__widget && window.__widget.frames) || [];
    if (frames.length === shown) return;
    shown = frames.length;
    const payload = frames[frames.length - 1].payload || {};
    const anchors = Array.isArray(payload.anchors) ? payload.anchors : [];
    list.replaceChildren(
      ...anchors.map((anchor) => {
        const item = document.createElement("li");
        const score = document.createElement("span");
        item.textContent = String(anchor.name ?? anchor.id ?? "");
        score.textContent = String(Math.round(Number(anchor.score) || 0));
        item.append(score);
        return item;
      }),
    );
  }, 250);
})();
