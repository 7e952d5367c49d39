#include "models/merchant_profile_record.h"

MerchantProfileRecord::MerchantProfileRecord(Json record)
    : m_record(record.is_object() ? std::move(record) : Json::object())
{
}

Json MerchantProfileRecord::legalPersonSection() const { return json_read::objectOrEmpty(m_record, kLegalPerson); }
Json MerchantProfileRecord::companySection() const { return json_read::objectOrEmpty(m_record, kCompany); }
Json MerchantProfileRecord::shopSection() const { return json_read::objectOrEmpty(m_record, kShop); }
Json MerchantProfileRecord::extensions() const { return json_read::objectOrEmpty(m_record, kExtensions); }

Json MerchantProfileRecord::registrationPasswords() const
{
    return json_read::objectOrEmpty(extensions(), kRegistrationPasswords);
}

std::optional<QString> MerchantProfileRecord::registrationPassword(std::string_view market) const
{
    const QString password = json_read::text(registrationPasswords(), market);
    return password.isEmpty() ? std::nullopt : std::optional<QString>(password);
}

Json MerchantProfileRecord::openacctProfile() const { return json_read::objectOrEmpty(extensions(), kOpenacctProfile); }

Json MerchantProfileRecord::tiktokSgCrossBorderProfile() const
{
    return json_read::objectOrEmpty(json_read::objectOrEmpty(extensions(), kTiktokOnboardingProfiles),
                                    kSgCrossBorderCompany);
}

QString MerchantProfileRecord::updatedAt() const
{
    const Json *value = json_read::member(m_record, kUpdatedAt);
    return value ? json_read::textOf(*value).value_or(QString()) : QString();
}

Json buildTiktokSgCrossBorderProfile(const TiktokSgProfileInput &input)
{
    const QString entityType =
        input.entityType.trimmed().isEmpty() ? QStringLiteral("企业") : input.entityType.trimmed();
    const bool soleTrader = entityType == QStringLiteral("个体工商户");
    const std::string email = input.email.toStdString();
    const std::string phone = input.phone.toStdString();
    const std::string address = input.registeredAddress.toStdString();

    Json p = Json::object();
    p["market"] = "Singapore";
    p["store_mode"] = "cross_border";
    p["entity_type"] = entityType.toStdString();
    p["registration_email"] = email;
    p["registration_phone"] = phone;
    p["company_name_en"] = "";
    p["legal_person_name_en"] = "";
    p["store_name_en"] = input.storeNameEn.toStdString();
    p["contact_name"] = input.legalPersonName.toStdString();
    p["contact_phone"] = phone;
    p["contact_email"] = email;
    p["pickup_address_line1"] = address;
    p["pickup_address_line2"] = "";
    p["pickup_city"] = "";
    p["pickup_state"] = "";
    p["pickup_postcode"] = "";
    p["pickup_country"] = "Singapore";
    p["return_address_line1"] = address;
    p["return_address_line2"] = "";
    p["return_city"] = "";
    p["return_state"] = "";
    p["return_postcode"] = "";
    p["return_country"] = "Singapore";
    p["tax_id"] = "";
    p["vat_number"] = "";
    p["invitation_code"] = soleTrader ? input.invitationCode.toStdString() : std::string();
    return p;
}
