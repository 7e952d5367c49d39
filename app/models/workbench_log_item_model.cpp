#include "models/workbench_log_item_model.h"

WorkbenchLogLevel workbenchLogLevelFromString(const std::optional<QString> &text)
{
    const QString upper = text.value_or(QString()).toUpper();
    if (upper == u"STEP")
        return WorkbenchLogLevel::step;
    if (upper == u"WARN")
        return WorkbenchLogLevel::warn;
    if (upper == u"ERROR")
        return WorkbenchLogLevel::error;
    return WorkbenchLogLevel::info;
}

namespace {
QString textOr(const Json &object, std::string_view key, const QString &fallback = {})
{
    const Json *value = json_read::member(object, key);
    if (!value)
        return fallback;
    return json_read::textOf(*value).value_or(fallback);
}
} // namespace

WorkbenchLogItemModel WorkbenchLogItemModel::fromJson(const Json &json)
{
    WorkbenchLogItemModel item;
    item.timestamp = textOr(json, "timestamp");
    const Json *level = json_read::member(json, "level");
    item.level = workbenchLogLevelFromString(level ? json_read::textOf(*level) : std::nullopt);
    item.event = textOr(json, "event");
    item.message = textOr(json, "message");
    if (const Json *payload = json_read::member(json, "payload"); payload && payload->is_object())
        item.payload = *payload;
    return item;
}
