// Helpers of the Windows halves of util (*_windows.cpp); nothing else
// includes this, so <windows.h> stays out of the subsystems.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velkin::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view w);
// The system's text for an error code, in UTF-8, without the final line break.
std::string error_text(DWORD code);
// The errno value closest to a Windows error code.
int errno_of(DWORD code);

}  // namespace velkin::win
