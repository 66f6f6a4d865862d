// A main widget as an overlay page runs it: it opens the realtime link named
// in its address on the server that served the page, opens each sealed frame
// and shows the round's total.
(() => {
  const code = new URLSearchParams(location.search).get("code") || "";
  const prefix = "ZELTO-LINK";
  const encoder = new TextEncoder();
  const widget = (window.__widget = { opened: false, frames: [], error: null });
  const status = document.getElementById("status");

  const keyReady = crypto.subtle
    .digest("SHA-256", encoder.encode(prefix + code))
    .then((raw) => crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["decrypt"]));

  async function open(bytes) {
    if (bytes.length < 30 || bytes[0] !== 0x4d || bytes[1] !== 0x31) throw new Error("not an envelope");
    const key = await keyReady;
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: bytes.slice(2, 14), additionalData: encoder.encode("M1S2C") },
      key,
      bytes.slice(14),
    );
    return JSON.parse(new TextDecoder().decode(plain));
  }

  // Frames are opened one after the other so they are shown in order.
  let chain = Promise.resolve();
  // The link is opened again a second after it closes, as an overlay left
  // running in a streaming program must: the server restarts, or drops a
  // widget that fell behind.
  function connect() {
    const ws = new WebSocket(`ws://${location.host}/realtime/${encodeURIComponent(code)}`);
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      widget.opened = true;
    };
    ws.onmessage = (event) => {
      const bytes = new Uint8Array(event.data);
      chain = chain
        .then(() => open(bytes))
        .then((message) => {
          widget.frames.push(message);
          const total = message.payload && message.payload.totalDiamonds;
          if (total !== undefined && status) status.textContent = `${total} diamonds`;
        })
        .catch((error) => {
          widget.error = String(error);
        });
    };
    ws.onerror = () => {
      widget.error = widget.error || "websocket error";
    };
    ws.onclose = () => setTimeout(connect, 1000);
  }
  connect();

  // Framed by the program's widget preview, the page says it is ready, as
  // the vendor's widget pages do; the preview otherwise gives it up.
  if (window.parent !== window) window.parent.postMessage({ type: "zelto-preview", event: "ready" }, "*");
})();
