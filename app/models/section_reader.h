#pragma once

#include "utils/json_read.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

// Shared by the section models: where a member has alternative keys, the first one present with
// a non-null value wins; numbers and booleans become their text, objects and lists count as absent.
// Values are kept as loaded (not trimmed) so a record saved back does not change them.
namespace section_reader {

std::optional<QString> firstPresent(const Json &section, std::initializer_list<std::string_view> keys);
Json textOrNull(const std::optional<QString> &value);

} // namespace section_reader
