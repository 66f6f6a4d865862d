/*
 * Builds an in-memory web page that tries the bridge between page script and native code from end
 * to end. The script awaits a logged command, subscribes to an event, emits it, waits for the
 * payload, logs that and shows the outcome on the page. It subscribes before it emits, since an
 * event sent earlier could be missed. The wait has no timeout, so if the event never arrives the
 * status stays at "command answered".
 */
#include "shell/assets.hpp"

namespace zelto::shell {

namespace {

// The script loads in the head, before the status paragraph exists, so it waits for
// DOMContentLoaded while the document is loading. The id "status" ties the two together.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>ZELTO shell test page</title>
<style>
body { font-family: sans-serif; background: #1d1f24; color: #e6e6e6; margin: 3em; }
#status { font-size: 1.4em; }
</style>
<script src="./shell-test.js"></script>
</head>
<body>
<h1>Shell test page</h1>
<p>This page checks the bridge between the page and the native side.</p>
<p id="status">starting</p>
</body>
</html>
)HTML";

// Calls a command through the bridge, then subscribes to an event, has the
// host broadcast it and waits for it to come back; both steps are recorded
// in the main log through log_write.
constexpr const char* kScript = R"JS(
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
    await log("event received", payload);
    status("bridge ok: command answered and event received");
  }
  function start() {
    run().catch(function (e) {
      status("failed: " + e);
      if (window.__ZELTO__) log("failed", String(e)).catch(function () {});
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
)JS";

}  // namespace

// The key "/shell-test.js" has to agree with the relative script src in kPage, which resolves
// against the folder of "/index.html".
std::shared_ptr<const AssetSource> shell_test_page_assets() {
  return std::make_shared<MemoryAssets>(
      std::vector<MemoryAssets::Entry>{{"/index.html", kPage}, {"/shell-test.js", kScript}});
}

}  // namespace zelto::shell
