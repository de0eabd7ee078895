/*
 * Converts between UTF-8 and UTF-16 in two passes each way: one call measures, the next fills a
 * string of that size.
 */
#include <windows.h>

#include "platform/wide_text.h"

namespace tarnwick {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string narrow(const wchar_t* utf16) {
  int length = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  // An input length of -1 counts the terminating null, so 1 means empty text and 0 a failure.
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), length, nullptr, nullptr);
  return text;
}

}  // namespace tarnwick
