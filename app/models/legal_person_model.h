#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// The "legal_person" section of the merchant profile record.
struct LegalPersonModel {
    std::optional<QString> name;
    std::optional<QString> idCard;
    std::optional<QString> idCardExpireDate; // written as "id_card_expire_date"
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> address;

    // Reads the record's section (either key spelling) or this model's own JSON; a value that
    // is not an object gives an empty model.
    static LegalPersonModel fromJson(const Json &section);
    // Every key, in the fixed order; absent values as null.
    Json toJson() const;

    bool operator==(const LegalPersonModel &) const = default;
};
