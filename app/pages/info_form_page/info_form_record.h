#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// What the materials form edits, as plain values. Texts the form shows are kept as typed; the
// record builder trims them.
struct InfoFormValues {
    QString legalName;
    QString idNumber;
    QString phone;
    QString email;
    QString legalAddress;
    // Not on screen; saved back as loaded (absent when the record had none).
    std::optional<QString> idCardExpireDate;

    QString companyName;
    QString creditCode;
    QString companyType; // as loaded, written back unchanged

    QString province;
    QString city;
    QString district;
    QString addressDetail;

    QString storeNameEn;
    QString invitationCode;
    QString entityType = QStringLiteral("企业");

    QString shopName;
    QString shopBusinessCategory;
    QString shopAddress;
    QString shopPhone;
    QString shopDescription;
};

// A record as the form takes it in: the field values, the full registered address still to be
// split into its parts, and the copies the next save starts from.
struct LoadedInfoForm {
    InfoFormValues values;
    QString registeredAddress;
    Json lastKnownProfile = Json::object();
    Json registrationPasswords = Json::object();
    QString updatedAt;
};

namespace info_form_record {

inline const QString kEnterprise = QStringLiteral("企业");
inline const QString kSoleTrader = QStringLiteral("个体工商户");

// Only the two known entity types survive; anything else is an enterprise.
QString normalizedEntityType(const QString &entityType);

// Reads a merchant profile record. Sections that are missing or not objects read as empty.
LoadedInfoForm read(const Json &record);

// The record to save: a copy of the last known profile with the form's sections merged in. Where a
// section already holds another spelling of a member ("company_name" beside "companyName"), that
// spelling gets the same value, so no reader is left with a stale copy.
// `registeredAddress` is the composed full address.
Json build(const Json &lastKnownProfile, const Json &registrationPasswords, const InfoFormValues &values,
           const QString &registeredAddress);

} // namespace info_form_record
