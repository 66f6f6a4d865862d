// The demo's fountain overlay: likes and gifts that the realtime link relays
// (app.js keeps its frames in window.__widget) burst from the bottom of the
// page as particles, with the settings of the newest snapshot frame. The
// counts it keeps are on the canvas: data-launched, data-alive, data-likes
// and data-gifts.
(() => {
  const canvas = document.getElementById("fountain");
  const ctx = canvas.getContext("2d");
  const NEON = ["#ff4b9b", "#ad73ff", "#38d9fa", "#24ebae", "#ffd55b", "#ff6b6b"];
  const PASTEL = ["#ffbfdb", "#d9c5ff", "#a5ebff", "#b1f5d7", "#fff0b3", "#ffc9c9"];
  const MAX_ALIVE = 3000;
  let config = { like_enabled: true, gift_enabled: true, multiplier: 2, size: 1.5, height_scale: 0.8, duration: 2.5, spread: 60, position: "wide", color_mode: "neon", color: "#ff4b9b" };
  const counts = { launched: 0, likes: 0, gifts: 0 };
  const particles = [];
  const pictures = new Map();
  const number = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

  function paletteColour(userId) {
    if (config.color_mode === "fixed") return config.color;
    const palette = config.color_mode === "pastel" ? PASTEL : NEON;
    if (!userId) return palette[Math.floor(Math.random() * palette.length)];
    let h = 0;
    for (const c of String(userId)) h = (Math.imul(31, h) + c.charCodeAt(0)) >>> 0;
    return palette[h % palette.length];
  }

  function picture(url) {
    if (!url) return null;
    if (!pictures.has(url)) {
      const image = new Image();
      image.src = url;
      pictures.set(url, image);
    }
    const image = pictures.get(url);
    return image.complete && image.naturalWidth > 0 ? image : null;
  }

  function burst(n, look) {
    const width = canvas.width;
    const height = canvas.height;
    const wanted = Math.min(1000, Math.round(n * Math.max(1, number(config.multiplier, 2))));
    const room = Math.max(0, MAX_ALIVE - particles.length);
    // Sizes and spreads are in units of a 1920-unit-wide page.
    const unit = width / 1920;
    const spread = number(config.spread, 60) * unit;
    for (let i = 0; i < Math.min(wanted, room); i++) {
      const x = config.position === "center" ? 0.5 : config.position === "sides" ? (Math.random() < 0.5 ? 0.08 : 0.92) : 0.12 + Math.random() * 0.76;
      const drift = config.position === "sides" ? (0.5 - x) * 2 * width + (Math.random() * 2 - 1) * spread : (Math.random() * 2 - 1) * 5 * spread;
      particles.push({
        x: x * width,
        drift,
        rise: 0.75 * height * number(config.height_scale, 0.8) * (0.5 + Math.random() * 0.4),
        life: number(config.duration, 2.5) * (0.8 + Math.random() * 0.35),
        age: -Math.random() * 0.4,
        size: (38 + Math.random() * 36) * number(config.size, 1.5) * unit,
        spin: (Math.random() * 2 - 1) * 1.5,
        ...look,
      });
    }
    counts.launched += Math.min(wanted, room);
  }

  function take(frame) {
    if (!frame || typeof frame !== "object") return;
    if (frame.type === "snapshot" && frame.payload && frame.payload.config) config = { ...config, ...frame.payload.config };
    else if (frame.type === "fountain_clear") particles.length = 0;
    else if (frame.type === "fountain_event") {
      const event = frame.payload || {};
      if (event.kind === "like" && config.like_enabled !== false) {
        const n = Math.max(0, Math.floor(number(event.count, 0)));
        counts.likes += n;
        if (n > 0) burst(n, { kind: "like", colour: paletteColour(event.userId) });
      } else if (event.kind === "gift" && config.gift_enabled !== false) {
        counts.gifts += 1;
        const n = Math.max(1, Math.floor(number(event.giftCount, 0)));
        burst(n, { kind: "gift", icon: event.giftIcon || "", letter: String(event.giftName || "?").slice(0, 1).toUpperCase(), colour: paletteColour(event.userId) });
      }
    }
  }

  function heart(size) {
    const s = size / 2;
    ctx.beginPath();
    ctx.moveTo(0, s * 0.7);
    ctx.bezierCurveTo(-s * 1.2, -s * 0.1, -s * 0.55, -s * 0.95, 0, -s * 0.35);
    ctx.bezierCurveTo(s * 0.55, -s * 0.95, s * 1.2, -s * 0.1, 0, s * 0.7);
    ctx.fill();
  }

  function draw(p) {
    const t = p.age / p.life;
    const x = p.x + p.drift * t;
    const y = canvas.height + 65 - 4 * (p.rise + 65) * t * (1 - t);
    ctx.save();
    ctx.globalAlpha = Math.max(0, Math.min(1, 12 * t, 4 * (1 - t)));
    ctx.translate(x, y);
    ctx.rotate(p.spin * t);
    if (p.kind === "gift") {
      const image = picture(p.icon);
      if (image) ctx.drawImage(image, -p.size / 2, -p.size / 2, p.size, p.size);
      else {
        ctx.fillStyle = "#a485ff";
        ctx.beginPath();
        ctx.arc(0, 0, p.size / 2, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = "#fff";
        ctx.font = `700 ${Math.round(p.size * 0.55)}px system-ui, sans-serif`;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(p.letter, 0, 0);
      }
    } else {
      ctx.fillStyle = p.colour;
      ctx.shadowColor = p.colour;
      ctx.shadowBlur = p.size * 0.3;
      heart(p.size);
    }
    ctx.restore();
  }

  let seen = 0;
  let last = performance.now();
  function frame(now) {
    const frames = (window.__widget && window.__widget.frames) || [];
    while (seen < frames.length) take(frames[seen++]);
    const width = Math.round(canvas.clientWidth * Math.min(2, window.devicePixelRatio || 1));
    const height = Math.round(canvas.clientHeight * Math.min(2, window.devicePixelRatio || 1));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const step = Math.min(0.1, (now - last) / 1000);
    last = now;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    for (let i = particles.length - 1; i >= 0; i--) {
      const p = particles[i];
      p.age += step;
      if (p.age >= p.life) particles.splice(i, 1);
      else if (p.age > 0) draw(p);
    }
    canvas.dataset.launched = String(counts.launched);
    canvas.dataset.alive = String(particles.length);
    canvas.dataset.likes = String(counts.likes);
    canvas.dataset.gifts = String(counts.gifts);
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
})();
