#pragma once
// The main window as the other windows reach it.

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

/// A second start of the program: the window "main", when it exists, is
/// un-minimised, shown and focused, each step's failure ignored.
void focus_main_window(shell::AppHandle& shell);

}  // namespace zelto::app
