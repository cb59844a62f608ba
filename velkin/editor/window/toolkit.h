// The native web-view window toolkit the desktop shell stands on: windows
// drawn by the system's browser engine, the interface loop, a folder dialog
// and closing, the last two callable from any thread. On Linux it is
// WebKitGTK; the shell relies on nothing beyond these operations.
#pragma once

#include <string>
#include <vector>

namespace velkin::editor::window {

// A window of the toolkit. Owned by the toolkit and never freed, so that a
// late call from another thread never meets a dangling window.
struct Window;

struct WindowOptions {
    std::string title;
    std::string url;   // the address to load, or
    std::string html;  // the document to show when url is empty
    int width = 0;
    int height = 0;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool developer_tools = false;
};

// Loads the toolkit and connects to the display. Call once, on the main
// thread, before anything else. False, with the person's explanation in
// `why`, when this build has no window, its library does not load, or there
// is no graphical session.
bool init(std::string& why);

// Creates and shows a window; its content starts loading once run() turns.
// REQUIRES: main thread, after init().
Window* create(const WindowOptions& options);

// Runs the interface loop until every window is closed. REQUIRES: main thread.
void run();

// Shows the folder dialog for `w`, starting in `start` (the home folder when
// empty), and waits for the person's answer: the chosen folders, none when
// cancelled or when the window closes meanwhile. Call from any thread but the
// main one; the dialog itself is shown on the main thread.
std::vector<std::string> choose_folder(Window* w, const std::string& start);

// Closes (destroys) `w`; from any thread, and harmless once it is closed.
void close(Window* w);

}  // namespace velkin::editor::window
