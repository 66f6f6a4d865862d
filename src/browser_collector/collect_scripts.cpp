/*
 * Holds the two injected scripts as constants and turns the hook into one session's script. The
 * hook wraps the page's WebSocket and fetch and runs a probe every 2.5 seconds. What it sees
 * leaves through one helper as the plugin commands ws_event, frame and page_state, each carrying
 * the token, and sessionStorage keeps the age-gate state across reloads. The page script shares no
 * variables with the hook and needs no values filled in. A caller must have the token and the
 * handle ready before it configures the window, because both become part of the script text.
 */
#include "browser_collector/collect_scripts.hpp"

#include "core/random.hpp"

namespace zelto::app::browser_collect {

namespace {

// Every call to the host, every frame chain, every storage access and every
// probe catches its own errors: the page must never notice the hook.
constexpr const char* kHook = R"JS(
(function () {
  "use strict";
  if (window.top !== window) return;
  var TOKEN = __ZELTO_BC_TOKEN__;
  var HOST = __ZELTO_BC_HOST__;
  var bridge = window.__ZELTO__;
  var invoke = bridge && bridge.invoke;
  var PAGE_ID = (Math.random().toString(36).slice(2, 10) + Date.now().toString(36));
  var AGE_KEY = "__zelto_bc_age_restricted:" + HOST;
  var NativeWebSocket = window.WebSocket;
  var nativeFetch = window.fetch;
  var create = Object.create;
  var keys = Object.keys;
  // Records that carry the token have no prototype, so that nothing the page
  // put on Object.prototype is consulted while they are sent.
  function rec(fields) {
    var out = create(null);
    var names = keys(fields);
    for (var i = 0; i < names.length; i++) out[names[i]] = fields[names[i]];
    return out;
  }

  function call(cmd, args, options) {
    if (typeof invoke !== "function") return Promise.resolve(null);
    try {
      return invoke("plugin:browser-collect|" + cmd, args, options).catch(function () { return null; });
    } catch (e) { return Promise.resolve(null); }
  }

  function onHostPage() {
    try {
      var path = String(location.pathname || "").toLowerCase().replace(/\/+$/, "");
      var base = "/@" + HOST + "/live";
      return path === base || path.indexOf(base + "/") === 0;
    } catch (e) { return false; }
  }

  var socketCount = 0;
  function report(kind, socketId, url, extra) {
    var event = rec({ token: TOKEN, kind: kind, socketId: socketId, pageId: PAGE_ID, url: String(url),
                      path: String(location.pathname || "") });
    if (extra) { event.code = extra.code; event.reason = extra.reason; }
    call("ws_event", rec({ event: event }));
  }

  function toBytes(data) {
    if (data instanceof ArrayBuffer) return Promise.resolve(new Uint8Array(data));
    if (ArrayBuffer.isView(data)) return Promise.resolve(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    if (typeof Blob !== "undefined" && data instanceof Blob)
      return data.arrayBuffer().then(function (b) { return new Uint8Array(b); });
    return Promise.resolve(null);
  }

  function watch(socket, url) {
    var socketId = PAGE_ID + ":" + (++socketCount);
    var chain = Promise.resolve();
    report("connecting", socketId, url);
    socket.addEventListener("open", function () { report("open", socketId, url); });
    socket.addEventListener("close", function (e) {
      report("close", socketId, url, { code: e && typeof e.code === "number" ? e.code : null,
                                       reason: e && e.reason ? String(e.reason) : "" });
    });
    socket.addEventListener("message", function (e) {
      if (!onHostPage()) return;
      var data = e.data;
      chain = chain.then(function () {
        return toBytes(data).then(function (bytes) {
          if (!bytes) return null;
          return call("frame", bytes, rec({ headers: rec({ "x-bc-token": TOKEN, "x-socket-id": socketId }) }));
        });
      }).catch(function () { return null; });
    });
  }

  if (typeof NativeWebSocket === "function") {
    try {
      var Hooked = function WebSocket(url, protocols) {
        var target = new.target || Hooked;
        var socket = arguments.length > 1 ? Reflect.construct(NativeWebSocket, [url, protocols], target)
                                          : Reflect.construct(NativeWebSocket, [url], target);
        try { if (/webcast/i.test(String(url))) watch(socket, url); } catch (e) {}
        return socket;
      };
      Hooked.prototype = NativeWebSocket.prototype;
      ["CONNECTING", "OPEN", "CLOSING", "CLOSED"].forEach(function (name) {
        try { Object.defineProperty(Hooked, name, { value: NativeWebSocket[name] }); } catch (e) {}
      });
      try { Object.setPrototypeOf(Hooked, NativeWebSocket); } catch (e) {}
      window.WebSocket = Hooked;
    } catch (e) {}
  }

  function readAge() {
    try { return window.sessionStorage.getItem(AGE_KEY) === "1"; } catch (e) { return false; }
  }
  var ageRestricted = readAge();
  function setAge(value) {
    if (value === ageRestricted) return;
    ageRestricted = value;
    try {
      if (value) window.sessionStorage.setItem(AGE_KEY, "1"); else window.sessionStorage.removeItem(AGE_KEY);
    } catch (e) {}
    probe();
  }

  if (typeof nativeFetch === "function") {
    try {
      var wrapped = function fetch(input, init) {
        var promise = nativeFetch.apply(this, arguments);
        try {
          var url = typeof input === "string" ? input : (input && input.url) || String(input);
          if (String(url).indexOf("/webcast/room/enter/") >= 0 && onHostPage()) {
            promise.then(function (response) {
              try {
                response.clone().json().then(function (body) {
                  if (!onHostPage() || !body) return;
                  if (body.status_code === 4003110) setAge(true);
                  else if (body.status_code === 0) setAge(false);
                }).catch(function () {});
              } catch (e) {}
            }, function () {});
          }
        } catch (e) {}
        return promise;
      };
      Object.defineProperty(wrapped, "length", { value: nativeFetch.length });
      wrapped.prototype = nativeFetch.prototype;
      window.fetch = wrapped;
    } catch (e) {}
  }

  var HEADINGS = ['[class*="H1-"]', '[class*="H2-"]', '[class*="H3-"]', '[class*="H4-"]', "h1", "h2"];
  var CAPTCHA = ['[class*="captcha-verify"]', '[class*="captcha_verify"]', '[id*="captcha-verify"]',
                 '[id*="captcha"]', 'iframe[src*="captcha"]'];
  var LOGIN = ['[data-e2e="login-modal"]', "#loginContainer", ".login-modal", 'div[class*="LoginModal"]',
               'div[class*="login-modal"]'];
  var ENDED = ["live has ended", "直播已结束", "直播已結束", "liveは終了しました", "라이브가 종료됨", "live จบแล้ว",
               "phiên live đã kết thúc", "live telah berakhir", "трансляция завершена", "el live ha terminado",
               "el live finalizó", "live encerrada", "live ended", "ライブは終了しました", "라이브가 종료"];

  function visible(el) {
    try {
      var box = el.getBoundingClientRect();
      if (box.width < 2 || box.height < 2) return false;
      var style = window.getComputedStyle(el);
      return style.display !== "none" && style.visibility !== "hidden" && Number(style.opacity) !== 0;
    } catch (e) { return false; }
  }
  function anyVisible(selectors) {
    for (var i = 0; i < selectors.length; i++) {
      var list = document.querySelectorAll(selectors[i]);
      for (var j = 0; j < list.length; j++) if (visible(list[j])) return true;
    }
    return false;
  }
  function endedShown() {
    if (!onHostPage()) return false;
    for (var i = 0; i < HEADINGS.length; i++) {
      var list = document.querySelectorAll(HEADINGS[i]);
      for (var j = 0; j < list.length; j++) {
        var text = String(list[j].textContent || "").replace(/\s+/g, " ").trim().toLowerCase();
        if (text.length <= 40 && ENDED.indexOf(text) >= 0 && visible(list[j])) return true;
      }
    }
    return false;
  }

  var lastKey = null;
  function probe() {
    try {
      if (!document.body) return;
      var alert = null;
      if (anyVisible(CAPTCHA)) alert = "captcha";
      else if (ageRestricted && onHostPage()) alert = "age_restricted";
      else if (anyVisible(LOGIN)) alert = "login";
      var ended = endedShown();
      var key = (ended ? "ended" : "") + "|" + (alert || "");
      if (key === lastKey) return;
      lastKey = key;
      call("page_state", rec({ state: rec({ token: TOKEN, ended: ended, alert: alert }) }));
    } catch (e) {}
  }
  setInterval(probe, 2500);
})();
)JS";

// Two independent try blocks, so a failure in the visibility part does not stop the muting. The
// native "muted" setter is saved first, because the replacement ignores the value it gets and
// calls the saved one with true: a page that writes false still ends up muted. Media events do not
// bubble, so the listeners on the document use the capture phase. These events also stay inside a
// shadow tree, which is why attachShadow is wrapped to put the same listeners on each new root.
constexpr const char* kPage = R"JS(
(function () {
  "use strict";
  try {
    var doc = Document.prototype;
    Object.defineProperty(doc, "visibilityState", { configurable: true, get: function () { return "visible"; } });
    Object.defineProperty(doc, "webkitVisibilityState", { configurable: true, get: function () { return "visible"; } });
    Object.defineProperty(doc, "hidden", { configurable: true, get: function () { return false; } });
    Object.defineProperty(doc, "webkitHidden", { configurable: true, get: function () { return false; } });
    doc.hasFocus = function hasFocus() { return true; };
    document.addEventListener("visibilitychange", function (e) { e.stopImmediatePropagation(); }, true);
    document.addEventListener("webkitvisibilitychange", function (e) { e.stopImmediatePropagation(); }, true);
  } catch (e) {}
  try {
    var media = HTMLMediaElement.prototype;
    var mutedProp = Object.getOwnPropertyDescriptor(media, "muted");
    if (mutedProp && mutedProp.set) {
      Object.defineProperty(media, "muted", { configurable: true, get: mutedProp.get,
                                              set: function () { mutedProp.set.call(this, true); } });
    }
    var play = media.play;
    media.play = function () {
      try { mutedProp.set.call(this, true); } catch (e) {}
      return play.apply(this, arguments);
    };
    var silence = function (e) {
      var el = e.target;
      try { if (el instanceof HTMLMediaElement && !el.muted) mutedProp.set.call(el, true); } catch (x) {}
    };
    document.addEventListener("play", silence, true);
    document.addEventListener("volumechange", silence, true);
    var attach = Element.prototype.attachShadow;
    if (attach) {
      Element.prototype.attachShadow = function () {
        var root = attach.apply(this, arguments);
        try {
          root.addEventListener("play", silence, true);
          root.addEventListener("volumechange", silence, true);
        } catch (e) {}
        return root;
      };
    }
  } catch (e) {}
})();
)JS";

// Replaces each occurrence of `from` in place, left to right. `from` must not be empty: an empty
// text is found at any position, so the loop would not finish.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again. With "x" to "xx" in "axb", the hit is at 1, the text becomes "axxb" and the
  // search goes on at 3.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// A JSON string literal with every non-alphanumeric character escaped, so the
// value can never end the literal or the script around it.
std::string script_literal(std::string_view value) {
  // The literal brings its own quotes, because the placeholders stand unquoted in the script.
  std::string out = "\"";
  for (const unsigned char c : value) {
    // The ranges are spelled out because isalnum would depend on the C locale.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += lower_hex(std::span<const std::uint8_t>(&c, 1));
    }
  }
  out += "\"";
  return out;
}

}  // namespace

// The template, still with its placeholders. Run like this in the main frame, it would stop with a
// reference error at the token line, before any wrapper is installed, so a window needs the
// prepared form. The view points at a constant and stays valid for the whole program.
std::string_view browser_collect_hook() { return kHook; }
// Also a view of a constant, but complete as it stands, so one text serves all sessions.
std::string_view browser_collect_page() { return kPage; }

// The handle must already be lower case. The hook lower-cases the page's path before comparing it
// with "/@" + HOST + "/live", so with "Anna" the path "/@anna/live" would not match, and the hook
// would forward no frames and report neither an ended page nor an age gate.
std::string prepare_browser_collect_hook(std::string_view token, std::string_view host) {
  // Works on a copy, so the constant keeps its placeholders for the next session and its new
  // token.
  std::string script = kHook;
  replace_all(script, "__ZELTO_BC_TOKEN__", script_literal(token));
  replace_all(script, "__ZELTO_BC_HOST__", script_literal(host));
  return script;
}

}  // namespace zelto::app::browser_collect
