#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// The "shop" section of the merchant profile record.
struct ShopModel {
    std::optional<QString> shopName;
    std::optional<QString> businessCategory;
    std::optional<QString> shopAddress;
    std::optional<QString> phone;
    std::optional<QString> description;

    // Reads the record's section (either key spelling) or this model's own JSON; a value that
    // is not an object gives an empty model.
    static ShopModel fromJson(const Json &section);
    // Every key, in the fixed order; absent values as null.
    Json toJson() const;

    bool operator==(const ShopModel &) const = default;
};
