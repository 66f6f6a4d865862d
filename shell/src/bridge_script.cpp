/*
 * Builds the JavaScript that links a page to the host, by filling five placeholders in a fixed
 * script text. On the page, invoke stores a promise's two callbacks in a map under a new id and
 * posts the call as JSON text; settle looks up that id, removes it and resolves or rejects. The
 * first listener of an event tells the host to start sending it, and the last one leaving tells it
 * to stop. Events sent in pieces are rebuilt from what the page still holds, or asked for whole
 * when the epochs do not fit, and then go to the same listeners.
 */
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelto::shell {

namespace {

// The page side of the bridge. Calls are keyed by an id; the host settles
// them through __ZELTO_IPC__.settle and delivers events through
// __ZELTO_IPC__.dispatch (events sent as JSON text through
// __ZELTO_IPC__.dispatchPieces, as the difference from the last one).
// Subscriptions are registered with the host so an
// event reaches only the pages that asked for it.
constexpr const char* kBridge = R"JS(
(function () {
  "use strict";
  if (window.__ZELTO__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[CHANNEL];
  // Taken before the page's own scripts run, so that a page replacing them
  // later never sees what a call carries.
  var stringify = JSON.stringify;
  var create = Object.create;
  var keys = Object.keys;
  var toText = String;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextListener = 1;
  var parse = JSON.parse;
  var isArray = Array.isArray;
  var defineProperty = Object.defineProperty;
  // Events sent as JSON text arrive as pieces: the pieces held of each event,
  // with their epoch, and the epoch a whole text was last asked for.
  var texts = new Map();
  var asked = new Map();

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      if (!post) { reject("the native bridge is not available"); return; }
      var id = nextCall++;
      // Without a prototype, nothing the page added to Object.prototype (a
      // setter, a toJSON) ever sees the message.
      var message = create(null);
      message.key = BRIDGE_KEY;
      message.id = id;
      message.cmd = toText(cmd);
      try {
        if (options && options.headers) {
          var headers = create(null);
          var names = keys(options.headers);
          for (var i = 0; i < names.length; i++) headers[names[i]] = toText(options.headers[names[i]]);
          message.headers = headers;
        }
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          var view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                 : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          message.bytes = Array.from(view);
        } else {
          message.args = args === undefined ? {} : args;
        }
        var text = stringify(message);
      } catch (e) { reject(String(e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      post(text);
    });
  }

  function listen(event, handler) {
    event = String(event);
    var set = listeners.get(event);
    var first = !set;
    if (first) { set = new Map(); listeners.set(event, set); }
    var id = nextListener++;
    set.set(id, handler);
    function unlisten() {
      var current = listeners.get(event);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) {
        listeners.delete(event);
        invoke("plugin:event|unlisten", { event: event }).catch(function () {});
      }
    }
    var ready = first ? invoke("plugin:event|listen", { event: event }) : Promise.resolve(null);
    return ready.then(function () { return unlisten; }, function (e) { unlisten(); throw e; });
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (h) {
      try { h(payload); } catch (e) { console.error(e); }
    });
  }

  // Builds the event's value from the pieces held and the new ones, parsing
  // only what is new, once, whatever the number of listeners: an entry of a
  // list that is a piece of its own (a value piece) keeps the object parsed
  // from it while it is unchanged, so a long list costs only its new entries
  // (the objects are shared from one value to the next; pages never edit
  // them), and a list whose entries all stayed is the very list of the
  // value before. The text around the values is parsed with a mark in place
  // of each run of them. A difference without the pieces it builds on asks
  // the host for the whole text.
  //
  // What is held of an event: its epoch; `pieces`, the texts (a parsed value
  // piece keeps only its trailing comma, the rest of its text is not needed
  // again); `values`, each value piece's object (undefined until parsed,
  // false for a piece around the values); `around`, the indices of the
  // pieces around the values, ascending; `runs`, each run's list by the
  // index of its first piece; and whether every value is parsed. A state
  // costs its new pieces and the pieces around the values, plus one copy of
  // the held arrays, made by the engine's own slice and concat.
  var MARK = "\uFFFF";
  var concat = Array.prototype.concat;
  // The parts one after the other in one list, a bounded number of them a
  // call (a call's arguments are limited).
  function joined(parts) {
    var out = [];
    for (var i = 0; i < parts.length; i += 4096) out = concat.apply(out, parts.slice(i, i + 4096));
    return out;
  }
  function parseValue(text) {
    return parse(text.charCodeAt(text.length - 1) === 44 ? text.slice(0, -1) : text);
  }
  function endsWithComma(text) { return text.charCodeAt(text.length - 1) === 44; }
  // The first index of the ascending `list` not below `at`.
  function lowerBound(list, at) {
    var lo = 0, hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >>> 1;
      if (list[mid] < at) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  // Puts each run of values back in place of its mark, in the lists of the
  // value parsed from the text around them; what holds no mark stays as it
  // is. (A reviver of the parse would do the same, but a parse with a
  // reviver costs many times the plain one on a long list.)
  function spreadRuns(value, runs) {
    if (isArray(value)) {
      var spread = null;
      for (var i = 0; i < value.length; i++) {
        var item = value[i];
        if (typeof item === "string" && item.charCodeAt(0) === 0xFFFF) {
          var entries = runs[+item.slice(1)];
          // A list of one run is that run's own list.
          if (value.length === 1) return entries;
          if (!spread) spread = value.slice(0, i);
          for (var e = 0; e < entries.length; e++) spread.push(entries[e]);
          continue;
        }
        var inner = item !== null && typeof item === "object" ? spreadRuns(item, runs) : item;
        if (spread) spread.push(inner);
        else if (inner !== item) value[i] = inner;
      }
      return spread || value;
    }
    if (value === null || typeof value !== "object") return value;
    var names = keys(value);
    for (var n = 0; n < names.length; n++) {
      var member = value[names[n]];
      if (member === null || typeof member !== "object") continue;
      var replaced = spreadRuns(member, runs);
      // Defined, not assigned: a member named "__proto__" stays a member.
      if (replaced !== member) defineProperty(value, names[n], { value: replaced, writable: true, enumerable: true, configurable: true });
    }
    return value;
  }
  function deliverPieces(event, epoch, whole, steps) {
    var held = whole ? null : texts.get(event);
    var complete = whole || (held && held.epoch === epoch);
    var pieceParts = [], valueParts = [];
    var around = [];
    var fresh = [];  // the indices of the new value pieces
    var taken = [];  // each run of held pieces: its index here, its index there, its length
    var length = 0;
    for (var i = 0; complete && i < steps.length; i++) {
      var step = steps[i];
      if (typeof step[0] === "number") {
        var from = step[0], count = step[1];
        if (!held || from + count > held.pieces.length) { complete = false; break; }
        pieceParts.push(held.pieces.slice(from, from + count));
        valueParts.push(held.values.slice(from, from + count));
        for (var k = lowerBound(held.around, from); k < held.around.length && held.around[k] < from + count; k++)
          around.push(held.around[k] - from + length);
        taken.push(length, from, count);
        length += count;
      } else {
        var newTexts = [], newValues = [];
        for (var j = 0; j < step.length; j++) {
          var piece = step[j];
          if (typeof piece === "string") { newTexts.push(piece); newValues.push(false); around.push(length + j); }
          else { newTexts.push(piece[0]); newValues.push(undefined); fresh.push(length + j); }
        }
        pieceParts.push(newTexts);
        valueParts.push(newValues);
        length += step.length;
      }
    }
    if (!complete) {
      texts.delete(event);
      if (asked.get(event) !== epoch) {
        asked.set(event, epoch);
        invoke("plugin:event|listen", { event: event, missed: epoch }).catch(function () {});
      }
      return;
    }
    var pieces = joined(pieceParts);
    var values = joined(valueParts);
    var row = { epoch: epoch, pieces: pieces, values: values, around: around, runs: new Map(), parsed: false };
    texts.set(event, row);
    if (!listeners.has(event)) return;
    var payload;
    try {
      // Held values a delivery without listeners left unparsed are parsed
      // now; otherwise only the new ones.
      var unparsed = held && !held.parsed ? null : fresh;
      var toParse = unparsed ? unparsed.length : values.length;
      for (var f = 0; f < toParse; f++) {
        var at = unparsed ? unparsed[f] : f;
        if (values[at] !== undefined) continue;
        values[at] = parseValue(pieces[at]);
        pieces[at] = endsWithComma(pieces[at]) ? "," : "";
      }
      row.parsed = true;
      // Each run of value pieces (neighbouring entries of one list) is one
      // mark in the list, spread back into the list's entries; a run made
      // of one held run whole is that run's list again.
      var text = [];
      var runs = [];
      var t = 0;  // the held run of pieces the next run may lie in
      for (var a = 0, before = -1; a <= around.length; a++) {
        var next = a < around.length ? around[a] : length;
        if (next > before + 1) {
          var first = before + 1;
          var list = null;
          while (t < taken.length && taken[t] + taken[t + 2] <= first) t += 3;
          if (held && t < taken.length && taken[t] <= first && next <= taken[t] + taken[t + 2]) {
            var kept = held.runs.get(first - taken[t] + taken[t + 1]);
            if (kept && kept.length === next - first) list = kept;
          }
          if (!list) list = values.slice(first, next);
          row.runs.set(first, list);
          text.push('"' + MARK + runs.length + (endsWithComma(pieces[next - 1]) ? '",' : '"'));
          runs.push(list);
        }
        if (a < around.length) text.push(pieces[next]);
        before = next;
      }
      payload = parse(text.join(""));
      if (runs.length > 0) payload = spreadRuns(payload, runs);
    } catch (e) { console.error(e); return; }
    deliver(event, payload);
  }

  Object.defineProperty(window, "__ZELTO_IPC__", { value: Object.freeze({
    settle: function (id, ok, value) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    dispatch: deliver,
    dispatchPieces: deliverPieces
  }) });

  Object.defineProperty(window, "__ZELTO__", { value: Object.freeze({
    label: LABEL,
    devApiBaseUrl: DEV_API_BASE_URL,
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload === undefined ? null : payload });
    }
  }) });

  // A plain left click on a link no page script handled goes to the
  // desktop's browser when it targets a new window or Ctrl/Shift is held.
  if (location.protocol === SCHEME + ":") {
    window.addEventListener("click", function (e) {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
      if (!a) return;
      if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
      var url;
      try { url = new URL(a.href, location.href); } catch (x) { return; }
      if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
      e.preventDefault();
      invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
    }, false);
  }
})();
)JS";

// Changes the text in place and leaves it alone when `from` does not occur. `from` must not be
// empty: an empty text is found at every position, so the loop would insert without end. The
// search covers the whole script, JavaScript comments included, so a placeholder's name must not
// turn up anywhere in kBridge where its value is not wanted.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, not inside it, so a value that holds its own
  // placeholder cannot loop. A window labelled LABEL gives the seven characters "LABEL" with
  // quotes; found at 10, the next search starts at 17.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Reads the environment on each call and returns an empty string both when the variable is unset
// and when it is not a web address. The empty string therefore means "no address", which
// bridge_script passes to the page as null.
std::string dev_api_base_url() {
  const char* value = std::getenv("ZELTO_DEV_API_BASE_URL");
  // An unset variable has to leave here, since building a string_view from a null pointer is
  // undefined behaviour.
  if (value == nullptr) return {};
  // A view onto the environment's own buffer, good only for the tests below; the function returns
  // a copy.
  const std::string_view text(value);
  // With a start position of 0, rfind can match only at the very front, so this is a prefix test
  // that does not scan the rest. It is case-sensitive: a scheme in capitals is turned down.
  // Nothing behind the prefix is checked.
  const bool web = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
  // The value is passed on whole, with its path or trailing slash if it has one, and copied so
  // that a later change of the environment does not reach the caller.
  return web ? std::string(text) : std::string();
}

// Returns the script for one window: the label and key are written into the text, so each window
// needs its own. It is meant to run before the page's scripts, because it takes its own references
// to JSON.stringify, Object.keys and others at the start. Running it twice in one document does no
// harm to pending calls, as the second run returns as soon as it finds window.__ZELTO__. The order
// of the replacements matters, because each one also searches the values put in before it.
std::string bridge_script(const std::string& window_label, const std::string& key) {
  // A fresh copy for each call, so the placeholders in kBridge stay in place for the next window.
  std::string script = kBridge;
  // Turns a text into a quoted literal that JavaScript reads back as the same text, with quotes,
  // backslashes and control characters escaped. The placeholders in kBridge stand without quotes,
  // since the quotes come from here.
  auto quote = [](const std::string& s) {
    // The arguments ask for no indentation and leave non-ASCII characters as they are. The error
    // handler matters: the default one throws on invalid UTF-8, while this one puts the
    // replacement character U+FFFD in its place, so an odd label still gives a script.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // The page looks up window.webkit.messageHandlers by this name, so it must be the one the host
  // registers its handler under. If they differ, the script finds no channel and each invoke
  // rejects with "the native bridge is not available".
  replace_all(script, "CHANNEL", quote(kBridgeChannel));
  // Every character escaped, so no later replacement can touch the value.
  std::string dev = "null";
  // Without an address `dev` stays the bare word null, so the page reads the JavaScript value null
  // and not a text.
  if (const std::string url = dev_api_base_url(); !url.empty()) {
    dev = "\"";
    // The loop variable is unsigned so that a byte of 0x80 or above stays within 0 to 255. As a
    // negative char it would be widened to an int that prints as eight hex digits and no longer
    // fits the buffer.
    for (unsigned char c : url) {
      // Room for a backslash, the letter u, four hex digits and the closing zero.
      char unit[7];
      std::snprintf(unit, sizeof unit, "\\u%04x", c);
      dev += unit;
    }
    // The quotes are added by hand because the value does not pass through quote, which would
    // leave letters readable and so open to the later replacements.
    dev += "\"";
  }
  // Must come after the loop above has finished the literal; the page then sees it as
  // __ZELTO__.devApiBaseUrl.
  replace_all(script, "DEV_API_BASE_URL", dev);
  // The label goes last: it is the only text that comes from outside.
  replace_all(script, "SCHEME", quote(kAppScheme));
  // Goes into the `key` member of each message that invoke posts, next to the call's id and
  // command.
  replace_all(script, "BRIDGE_KEY", quote(key));
  // Shown to the page as __ZELTO__.label. With no replacement after this one, a window labelled
  // SCHEME or CHANNEL keeps that label; done earlier, a later step would have rewritten it inside
  // the quotes.
  replace_all(script, "LABEL", quote(window_label));
  return script;
}

}  // namespace zelto::shell
