#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1. GTK is only ever touched on
// the window thread (the thread that calls run()); calls from other threads
// are posted to its main loop.

#include "shell/shell.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelto::shell {

/// A new desktop shell. One per process.
std::unique_ptr<Shell> make_gtk_shell();

/// Holds back SIGTERM, SIGINT and SIGHUP (the system asking the program to
/// close) on the calling thread and every thread it starts later, and notes
/// one that a thread started before (by a library) takes. Called first thing
/// in main: a signal that comes during start-up then waits, and the shell
/// takes it up as soon as its close handler is in place (when run() starts),
/// so the exit routine always runs.
void hold_close_signals();

/// What the web-runtime query found: whether the query itself failed and
/// the version text it returned, if any.
struct WebRuntimeQuery {
  bool failed = false;
  std::optional<std::string> version;
};

/// Asks the WebKitGTK library for its version ("2.50.6").
WebRuntimeQuery query_web_runtime();

/// Shows a message box before any shell exists (sets GTK up itself).
/// Answers failed when no display can be opened.
MessageBoxAnswer show_standalone_message_box(const MessageBox& box);

}  // namespace zelto::shell
