// Drives the main window's page for the window tests: it asks the test's
// loopback drive server for one step at a time (GET <DRIVE>/next), does it as
// a user would (clicks, typing) or reads the container, and posts the outcome
// (POST <DRIVE>/result, {id, ok, value | error}). Only the test program
// `zelto-desk-driven` injects it, with the drive address filled in.
(function () {
  "use strict";
  var DRIVE = DRIVE_URL;
  var STEP_MS = 20000;

  // What the page put on the clipboard, newest last: a copy goes to the
  // system's clipboard as before, and its outcome is kept ({text} once the
  // text is there, {error} when the clipboard refused it).
  var copied = [];
  var clipboard = navigator.clipboard;
  if (clipboard && clipboard.writeText) {
    var writeText = clipboard.writeText.bind(clipboard);
    clipboard.writeText = function (text) {
      return writeText(text).then(
        function (done) {
          copied.push({ text: String(text) });
          return done;
        },
        function (e) {
          copied.push({ error: String(e && e.message ? e.message : e) });
          throw e;
        }
      );
    };
  }

  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  function pinia() {
    var root = document.querySelector("#app");
    var app = root && root.__vue_app__;
    return app ? app.config.globalProperties.$pinia : null;
  }
  function container() {
    var p = pinia();
    return p ? p.state.value.app : undefined;
  }
  function at(value, path) {
    var parts = path ? path.split(".") : [];
    for (var i = 0; i < parts.length && value !== undefined && value !== null; i++) value = value[parts[i]];
    return value;
  }
  function textOf(element) {
    return (element.textContent || "").trim();
  }
  // The first element of `selector` whose text holds `text` and matches
  // `pattern`, and whose attribute `attr` is `value` (each when given), then
  // its descendant `inside` when given.
  function find(step) {
    var all = document.querySelectorAll(step.selector);
    for (var i = 0; i < all.length; i++) {
      if (step.text !== undefined && textOf(all[i]).indexOf(step.text) < 0) continue;
      if (step.pattern !== undefined && !new RegExp(step.pattern).test(textOf(all[i]))) continue;
      if (step.attr !== undefined && all[i].getAttribute(step.attr) !== step.value) continue;
      if (!step.inside) return all[i];
      var inner = all[i].querySelector(step.inside);
      if (inner) return inner;
    }
    return null;
  }
  function holds(step, value) {
    if (step.nonEmpty) return Array.isArray(value) ? value.length > 0 : Boolean(value);
    // A list with an entry whose fields are those of `has`.
    if (step.has) {
      return Array.isArray(value) && value.some(function (entry) {
        return entry && Object.keys(step.has).every(function (key) { return entry[key] === step.has[key]; });
      });
    }
    if (step.equals !== undefined) return JSON.stringify(value) === JSON.stringify(step.equals);
    return true;
  }
  // Tries `probe` until it answers something other than undefined.
  async function until(what, step, probe) {
    var end = Date.now() + (step.ms || STEP_MS);
    for (;;) {
      var value = probe();
      if (value !== undefined) return value;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await pause(100);
    }
  }
  function element(step) {
    var what = step.selector + (step.text !== undefined ? " with \"" + step.text + "\"" : "") +
      (step.pattern !== undefined ? " like /" + step.pattern + "/" : "") +
      (step.attr !== undefined ? " with " + step.attr + "=" + step.value : "") + (step.inside ? " > " + step.inside : "");
    return until(what, step, function () { return find(step) || undefined; }).catch(function (e) {
      // What the page shows instead.
      var shown = Array.prototype.map.call(document.querySelectorAll(step.selector), textOf);
      throw new Error(e.message + " (shown: " + JSON.stringify(shown) + ")");
    });
  }

  var ops = {
    wait: async function (step) {
      return textOf(await element(step));
    },
    click: async function (step) {
      var target = await element(step);
      target.click();
      return textOf(target);
    },
    // Typing into a field: the value, then the events a keyboard sends;
    // with `blur`, the field is left afterwards (fields that commit then).
    fill: async function (step) {
      var field = await element(step);
      field.focus();
      var setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value").set;
      setter.call(field, step.input);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      field.dispatchEvent(new Event("change", { bubbles: true }));
      var typed = field.value;
      if (step.blur) field.blur();
      return typed;
    },
    // A value of the container ("app" store) at a dotted path, once it holds
    // the step's condition.
    state: function (step) {
      return until("container " + step.path, step, function () {
        var value = at(container(), step.path);
        return value !== undefined && holds(step, value) ? value : undefined;
      });
    },
    // The texts of every element of `selector` shown now (none is no error).
    texts: function (step) {
      return Array.prototype.map.call(document.querySelectorAll(step.selector), textOf);
    },
    // Where a user's pointer clicks the element, in the window's pixels,
    // once it is scrolled into view and nothing (a notice) lies over it:
    // {x, y}.
    point: async function (step) {
      var target = await element(step);
      target.scrollIntoView({ block: "center", inline: "center" });
      return until("nothing over " + step.selector, step, function () {
        var box = target.getBoundingClientRect();
        var x = box.left + box.width / 2;
        var y = box.top + box.height / 2;
        var top = document.elementFromPoint(x, y);
        if (!top || !target.contains(top)) return undefined;
        var ratio = window.devicePixelRatio || 1;
        return { x: Math.round(x * ratio), y: Math.round(y * ratio) };
      });
    },
    // The text the page copied last, once it copied one since the previous
    // step of this kind.
    copied: async function (step) {
      if (!clipboard || !clipboard.writeText) throw new Error("the page has no clipboard");
      var last = await until("a copy to the clipboard", step, function () {
        return copied.length ? copied[copied.length - 1] : undefined;
      });
      copied = [];
      if (last.error !== undefined) throw new Error("the clipboard refused the copy: " + last.error);
      return last.text;
    },
    // A short wait, for controls that ignore clicks for a moment after a
    // change (at most one second).
    pause: async function (step) {
      await pause(Math.min(Number(step.ms) || 0, 1000));
      return null;
    },
    // The last step: the driver stops asking, so that a measurement of the
    // window sees the page alone.
    stop: function () {
      return null;
    },
    settings: async function (step) {
      var store = await until("the container", step, function () {
        var p = pinia();
        return p && p._s.get("app") ? p._s.get("app") : undefined;
      });
      store.setSettings(step.settings);
      return at(container(), "settings");
    }
  };

  async function run(step) {
    var op = ops[step.op];
    if (!op) throw new Error("unknown step " + step.op);
    return op(step);
  }
  // Through the bridge into the main log, where the test looks when the
  // drive server hears nothing from the page.
  function note(message, data) {
    if (!window.__ZELTO__) return;
    window.__ZELTO__.invoke("log_write", {
      payload: { level: "warn", page: "window-driver", message: message, data: data === undefined ? null : data }
    }).catch(function () {});
  }
  async function post(outcome) {
    await fetch(DRIVE + "/result", { method: "POST", body: JSON.stringify(outcome) });
  }
  async function loop() {
    note("started", { url: location.href });
    var failures = 0;
    for (;;) {
      var step = null;
      try {
        var answer = await (await fetch(DRIVE + "/next")).json();
        step = answer && answer.data;
      } catch (e) {
        if (failures++ === 0) note("drive server unreachable", String(e));
        await pause(300);
        continue;
      }
      if (!step || !step.op) {
        await pause(100);
        continue;
      }
      try {
        var value = await run(step);
        await post({ id: step.id, ok: true, value: value === undefined ? null : value });
        if (step.op === "stop") return;
      } catch (e) {
        await post({ id: step.id, ok: false, error: String(e && e.message ? e.message : e) }).catch(function () {});
      }
    }
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", loop);
  else loop();
})();
