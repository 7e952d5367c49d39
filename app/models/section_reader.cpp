#include "models/section_reader.h"

namespace section_reader {

std::optional<QString> firstPresent(const Json &section, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys) {
        const Json *value = json_read::member(section, key);
        if (value && !value->is_null())
            return json_read::textOf(*value);
    }
    return std::nullopt;
}

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace section_reader
