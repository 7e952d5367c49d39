#include "models/device_item_model.h"

DeviceItemModel DeviceItemModel::fromJson(const Json &entry)
{
    DeviceItemModel model;
    if (const Json *code = json_read::member(entry, "device_code"))
        model.deviceCode = json_read::textOf(*code).value_or(QString());
    return model;
}

Json DeviceItemModel::toJson() const
{
    Json json = Json::object();
    json["device_code"] = deviceCode.toStdString();
    return json;
}
