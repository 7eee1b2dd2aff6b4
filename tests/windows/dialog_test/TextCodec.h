// The protocol's lines are UTF-8; the box's texts are UTF-16.
#pragma once

#include <string>

std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);

// One line per field: backslash, line feed, carriage return and tab written
// as \\, \n, \r and \t.
std::string Escaped(const std::wstring& text);
