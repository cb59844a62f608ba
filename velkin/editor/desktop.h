// The desktop shell's parts that need no window toolkit: the sizes of its two
// windows, the page that shows a start-up failure, and the rule for where a
// link followed inside the window may lead. The shell is in window/; the
// toolkit it stands on is a library loaded only when the window opens.
#pragma once

#include <string>
#include <string_view>

namespace velkin::editor {

// The editor window: its size at start and the smallest it can be made.
inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 820;
inline constexpr int MIN_WIDTH = 900;
inline constexpr int MIN_HEIGHT = 600;
// The window that shows why the editor could not start.
inline constexpr int FAILURE_WIDTH = 560;
inline constexpr int FAILURE_HEIGHT = 300;

// The complete HTML document of the failure window: a heading "{APP_NAME} не
// запустился" and one paragraph per line of `message` that is not blank, every
// text escaped.
std::string failure_page(std::string_view message);

// What the window does with an address it is asked to show.
enum class Navigation {
    stay,            // the editor's own pages (and the blank page frames start on)
    system_browser,  // a web or mail address: shown by the person's own browser
    refuse,          // anything else (files, scripts, other schemes): not followed at all
};
// The editor's own address is url() or its localhost twin, port included.
Navigation navigation_for(std::string_view uri);

}  // namespace velkin::editor
