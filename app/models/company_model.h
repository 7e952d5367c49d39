#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// The "company" section of the merchant profile record.
struct CompanyModel {
    std::optional<QString> companyName;
    std::optional<QString> creditCode;
    std::optional<QString> companyType;
    std::optional<QString> registeredAddress;
    std::optional<QString> registeredProvince;
    std::optional<QString> registeredCity;
    std::optional<QString> registeredDistrict;
    std::optional<QString> phone;
    std::optional<QString> email;

    // Reads the record's section (either key spelling) or this model's own JSON; a value that
    // is not an object gives an empty model.
    static CompanyModel fromJson(const Json &section);
    // Every key, in the fixed order; absent values as null.
    Json toJson() const;

    bool operator==(const CompanyModel &) const = default;
};
