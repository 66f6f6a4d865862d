// The demo's label printer overlay: each gift, follow or comment record the
// realtime link relays (app.js keeps its frames in window.__widget) comes
// out of the printer as a label, with the settings of the newest snapshot
// frame. Each label is a .label element with data-kind.
(() => {
  const printer = document.getElementById("printer");
  const paper = document.getElementById("paper");
  const lamp = document.getElementById("lamp");
  const HUES = [265, 340, 190, 35, 145];
  let config = { style: "mono", print_gift: true, print_follow: true, print_chat: false, show_avatar: true, height: 720 };
  let lampOff = 0;

  function hue(name) {
    let h = 0;
    for (const c of String(name)) h = (h * 31 + c.charCodeAt(0)) >>> 0;
    return HUES[h % HUES.length];
  }

  function line(className, text) {
    const node = document.createElement("div");
    node.className = className;
    node.textContent = text;
    return node;
  }

  function print(record) {
    const wanted = { gift: config.print_gift !== false, follow: config.print_follow !== false, chat: config.print_chat === true };
    if (!wanted[record.kind]) return;
    const name = String(record.userName || record.userId || "Guest");
    const label = document.createElement("div");
    label.className = "label";
    label.dataset.kind = record.kind;
    if (config.show_avatar !== false) {
      const avatar = document.createElement("div");
      avatar.className = "avatar";
      if (record.avatarUrl) avatar.style.backgroundImage = `url("${String(record.avatarUrl).replace(/["\\]/g, "")}")`;
      else {
        avatar.style.backgroundColor = `hsl(${hue(name)} 55% 52%)`;
        avatar.textContent = name.slice(0, 1).toUpperCase();
      }
      label.append(avatar);
    }
    const text = document.createElement("div");
    text.className = "text";
    text.append(line("name", `@${name}`));
    if (record.kind === "gift") text.append(line("line", `${Math.max(1, Number(record.count) || 1)} × ${record.giftName || ""}`));
    else if (record.kind === "follow") text.append(line("line", "followed"));
    else text.append(line("line", String(record.text || "")));
    label.append(text);
    paper.append(label);
    // The strip keeps its newest labels.
    while (paper.children.length > 40) paper.firstElementChild.remove();
    lamp.classList.add("on");
    clearTimeout(lampOff);
    lampOff = setTimeout(() => lamp.classList.remove("on"), 1200);
  }

  function take(frame) {
    if (!frame || typeof frame !== "object") return;
    if (frame.type === "snapshot" && frame.payload && frame.payload.config) {
      config = { ...config, ...frame.payload.config };
      printer.className = config.style === "color" ? "color" : "mono";
    } else if (frame.type === "label_printer_event" && frame.payload) print(frame.payload);
  }

  let seen = 0;
  setInterval(() => {
    const frames = (window.__widget && window.__widget.frames) || [];
    while (seen < frames.length) take(frames[seen++]);
  }, 100);
})();
