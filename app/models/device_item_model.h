#pragma once

#include "utils/json_read.h"

#include <QString>

// One device (merchant server instance) of the signed-in merchant.
struct DeviceItemModel {
    // Text form of "device_code"; empty when missing. Numbers come as their decimal text.
    QString deviceCode;

    // A value that is not an object gives an empty code.
    static DeviceItemModel fromJson(const Json &entry);
    Json toJson() const;

    bool operator==(const DeviceItemModel &) const = default;
};
