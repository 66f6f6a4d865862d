// Calls a command through the bridge, then subscribes to an event, has the
// host broadcast it and waits for it to come back; both steps, and what the
// page's policy let run, are recorded in the main log through log_write.
(function () {
  "use strict";
  function status(text) {
    var p = document.getElementById("status");
    if (p) p.textContent = text;
  }
  function log(message, data) {
    return window.__ZELTO__.invoke("log_write", {
      payload: { level: "info", page: "shell-test", message: message, data: data === undefined ? null : data }
    });
  }
  function evaluation() {
    try {
      return new Function("return 'allowed'")();
    } catch (e) {
      return "refused";
    }
  }
  async function run() {
    if (!window.__ZELTO__) { status("no native bridge"); return; }
    var answer = await log("command answered");
    status("command answered: " + JSON.stringify(answer));
    var received;
    var arrived = new Promise(function (resolve) { received = resolve; });
    var unlisten = await window.__ZELTO__.listen("shell-test-ping", function (payload) { received(payload); });
    await window.__ZELTO__.emit("shell-test-ping", { from: window.__ZELTO__.label });
    var payload = await arrived;
    unlisten();
    await log("page policy", {
      inlineScript: document.documentElement.dataset.inlineScript || "blocked",
      eval: evaluation(),
      loadMs: Math.round(readyAt)
    });
    await log("event received", payload);
    status("bridge ok: command answered and event received");
    await previewCheck();
  }
  // Opens the widget preview window, waits until its page is listening, then
  // opens it again with another target and title: the open window is reused.
  async function previewCheck() {
    var ready;
    var listening = new Promise(function (resolve) { ready = resolve; });
    var unlisten = await window.__ZELTO__.listen("widget-preview-ready", function () { ready(); });
    await log("preview opened", await window.__ZELTO__.invoke("open_widget_preview",
      { title: "Preview check", payload: { widget: "check", n: 1 } }));
    await listening;
    unlisten();
    await log("preview reused", await window.__ZELTO__.invoke("open_widget_preview",
      { title: "Preview check 2", payload: { widget: "check", n: 2 } }));
  }
  // The preview window's side: the target it was opened for, then each new one.
  async function previewPage() {
    await window.__ZELTO__.listen("widget-preview-target", function (target) {
      log("preview target event", target);
    });
    await log("preview target", await window.__ZELTO__.invoke("get_widget_preview_target", {}));
    await window.__ZELTO__.emit("widget-preview-ready", {});
  }
  var readyAt = 0;
  function start() {
    // From the start of the navigation to a parsed page with its scripts run.
    readyAt = performance.now();
    var preview = window.location.search.indexOf("window=widget-preview") >= 0;
    (preview ? previewPage() : run()).catch(function (e) {
      status("failed: " + e);
      if (window.__ZELTO__) log("failed", String(e)).catch(function () {});
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
