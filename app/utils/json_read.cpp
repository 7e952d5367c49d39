/*
 * Reads JSON of uncertain shape without throwing on a missing or mistyped member. Lookups go
 * through member(), which yields a null pointer for a non-object or an absent key, and the text
 * and section readers turn that into an empty result.
 */
#include "utils/json_read.h"

namespace json_read {

std::optional<QString> textOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QString::fromStdString(value.dump());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // Points at the element inside the object, so changing or destroying the object can invalidate
    // it.
    return it == object.end() ? nullptr : &*it;
}

QString text(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value)
        return {};
    return textOf(*value).value_or(QString()).trimmed();
}

std::optional<QString> firstNonBlank(const Json &object, std::initializer_list<std::string_view> keys)
{
    for (const auto key : keys) {
        QString value = text(object, key);
        // Blank counts as missing: for {"a": " ", "b": 7} and keys a, b the answer is "7".
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

Json objectOrEmpty(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    return value && value->is_object() ? *value : Json::object();
}

Json listOrEmpty(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    return value && value->is_array() ? *value : Json::array();
}

std::optional<Json> parse(const QByteArray &bytes)
{
    // The last argument turns exceptions off, so a syntax error arrives as a discarded value.
    Json result = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (result.is_discarded())
        return std::nullopt;
    return result;
}

} // namespace json_read
