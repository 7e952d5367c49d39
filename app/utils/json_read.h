#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

using Json = nlohmann::ordered_json;

// Readers for loose peer JSON: values become trimmed text, sections of the wrong kind count as empty.
namespace json_read {

// Text form of a value: strings as they are, numbers as decimal text, booleans as "true"/"false";
// null, absent, objects and lists have none.
std::optional<QString> textOf(const Json &value);
// Member of an object; none when `object` is not an object or lacks the key.
const Json *member(const Json &object, std::string_view key);
// The answer points into `object`: a temporary would leave it dangling at the end of the statement.
const Json *member(const Json &&object, std::string_view key) = delete;
// Trimmed text of a member; empty when absent or not a scalar.
QString text(const Json &object, std::string_view key);
// The first member among `keys` whose trimmed text is not empty.
std::optional<QString> firstNonBlank(const Json &object, std::initializer_list<std::string_view> keys);
// The member when it is an object, else an empty object.
Json objectOrEmpty(const Json &object, std::string_view key);
// The member when it is a list, else an empty list.
Json listOrEmpty(const Json &object, std::string_view key);
// Parses text; none on any syntax error.
std::optional<Json> parse(const QByteArray &bytes);

} // namespace json_read
