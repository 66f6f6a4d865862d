#pragma once
// The plugins every shell offers besides events, window controls and the
// URL opener.

#include "shell/shell.hpp"

namespace zelto::shell {

class ShellBase;

/// "webview": `internal_toggle_devtools` on the calling page's window.
Plugin webview_plugin(ShellBase& shell);

/// "dialog": `open` and `save`. Arguments {`options`: {`title`,
/// `defaultPath`, `filters`: [{`name`, `extensions`}], `directory`,
/// `multiple`}} (every key optional; the last two for open only). Open
/// answers null when nothing was chosen, else the path, or the list of
/// paths when `multiple` is set; save answers null or the path, and grants
/// one `file_write` to it.
Plugin dialog_plugin(ShellBase& shell);

/// "http": the page's fetch over the program's HTTP client, off the window
/// thread. `fetch` {`method`, `url`, `headers`: [[name, value], …], `body`:
/// text or byte list} checks the URL against the fetch scope and answers a
/// resource id; `fetch_send` {`rid`} runs the request, following redirects
/// inside the scope only, and answers {`status`, `statusText`, `url`,
/// `headers`, `rid`}; `fetch_read_body` {`rid`} answers the body piece by
/// piece as {`data`: byte list, `done`}; `fetch_cancel` {`rid`} stops the
/// request wherever it is; `fetch_cancel_body` {`rid`} drops the rest of the
/// body. A resource id is known only to the window that made it.
Plugin http_plugin(ShellBase& shell);

}  // namespace zelto::shell
