// Windows speaks UTF-16; the program speaks UTF-8. The conversions at that seam.
#pragma once

#include <string>

namespace tarnwick {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* utf16);

}  // namespace tarnwick
