#pragma once

#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/shop_model.h"
#include "utils/json_read.h"

#include <QString>

#include <optional>

// Read access to the merchant profile record the backend keeps. The whole record is kept as
// received, unknown members included, so a copy saved back loses nothing. Sections that are
// missing or not objects read as empty.
class MerchantProfileRecord {
public:
    static constexpr const char *kLegalPerson = "legal_person";
    static constexpr const char *kCompany = "company";
    static constexpr const char *kShop = "shop";
    static constexpr const char *kExtensions = "extensions";
    static constexpr const char *kRegistrationPasswords = "registration_passwords";
    static constexpr const char *kOpenacctProfile = "openacct_profile";
    static constexpr const char *kTiktokOnboardingProfiles = "tiktok_onboarding_profiles";
    static constexpr const char *kSgCrossBorderCompany = "sg_cross_border_company";
    static constexpr const char *kUpdatedAt = "updated_at";

    MerchantProfileRecord() = default;
    // A value that is not an object gives an empty record.
    explicit MerchantProfileRecord(Json record);

    const Json &json() const { return m_record; }

    Json legalPersonSection() const;
    Json companySection() const;
    Json shopSection() const;
    Json extensions() const;

    LegalPersonModel legalPerson() const { return LegalPersonModel::fromJson(legalPersonSection()); }
    CompanyModel company() const { return CompanyModel::fromJson(companySection()); }
    ShopModel shop() const { return ShopModel::fromJson(shopSection()); }

    // "extensions"."registration_passwords": marketplace key ("lazada", "tiktok", "shopee") to password.
    Json registrationPasswords() const;
    // The trimmed password for that marketplace; none when absent or blank.
    std::optional<QString> registrationPassword(std::string_view market) const;
    // "extensions"."openacct_profile".
    Json openacctProfile() const;
    // "extensions"."tiktok_onboarding_profiles"."sg_cross_border_company".
    Json tiktokSgCrossBorderProfile() const;
    // Shown as the backend wrote it; empty when absent.
    QString updatedAt() const;

private:
    Json m_record = Json::object();
};

// The values the materials form puts into the TikTok Singapore cross-border profile.
struct TiktokSgProfileInput {
    QString entityType; // "企业" or "个体工商户"; blank counts as "企业"
    QString email;
    QString phone;
    QString storeNameEn;
    QString legalPersonName;
    QString registeredAddress;
    QString invitationCode; // only sent for "个体工商户"
};

// The profile in the member order the backend and the agent expect.
Json buildTiktokSgCrossBorderProfile(const TiktokSgProfileInput &input);
