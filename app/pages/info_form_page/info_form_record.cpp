#include "pages/info_form_page/info_form_record.h"

#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/merchant_profile_record.h"
#include "models/section_reader.h"
#include "models/shop_model.h"

#include <string>
#include <vector>

namespace info_form_record {

namespace {

using Aliases = std::vector<std::vector<std::string_view>>;

// The first listed key present with a value, as text; not trimmed.
QString readString(const Json &section, std::initializer_list<std::string_view> keys)
{
    return section_reader::firstPresent(section, keys).value_or(QString());
}

QString firstNonEmpty(std::initializer_list<QString> candidates)
{
    for (const QString &candidate : candidates) {
        const QString trimmed = candidate.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

Json objectOr(const Json &value) { return value.is_object() ? value : Json::object(); }

Json mergeSection(const Json &loaded, const Json &values, const Aliases &aliases)
{
    Json section = objectOr(loaded);
    for (const auto &[key, value] : values.items()) {
        section[key] = value;
        for (const auto &group : aliases) {
            if (group.empty() || group.front() != key)
                continue;
            for (size_t i = 1; i < group.size(); ++i) {
                const std::string alias(group[i]);
                if (section.contains(alias))
                    section[alias] = value;
            }
        }
    }
    return section;
}

const Aliases kLegalAliases = {{"idCard", "id_card"}, {"id_card_expire_date", "idCardExpireDate"}};
const Aliases kCompanyAliases = {
    {"companyName", "company_name"},
    {"creditCode", "credit_code"},
    {"companyType", "company_type", "enterpriseType", "enterprise_type"},
    {"registeredAddress", "registered_address"},
    {"registeredProvince", "registered_address_province"},
    {"registeredCity", "registered_address_city"},
    {"registeredDistrict", "registered_address_district"},
};
const Aliases kShopAliases = {
    {"shopName", "shop_name"}, {"businessCategory", "business_category"}, {"shopAddress", "shop_address"}};

std::optional<QString> trimmedText(const QString &value) { return value.trimmed(); }

} // namespace

QString normalizedEntityType(const QString &entityType)
{
    return entityType == kSoleTrader ? kSoleTrader : kEnterprise;
}

LoadedInfoForm read(const Json &record)
{
    LoadedInfoForm loaded;
    // A copy that went through the encoder, as the next save sends it.
    const Json copy = Json::parse(record.dump(), nullptr, false);
    loaded.lastKnownProfile = copy.is_object() ? copy : Json::object();

    const MerchantProfileRecord profile(loaded.lastKnownProfile);
    const Json legal = profile.legalPersonSection();
    const Json company = profile.companySection();
    const Json shop = profile.shopSection();
    const Json sg = profile.tiktokSgCrossBorderProfile();
    loaded.registrationPasswords = profile.registrationPasswords();
    loaded.updatedAt = profile.updatedAt();

    InfoFormValues &v = loaded.values;
    v.legalName = readString(legal, {"name"});
    v.idNumber = readString(legal, {"idCard", "id_card"});
    v.phone = firstNonEmpty(
        {readString(legal, {"phone"}), readString(company, {"phone"}), readString(sg, {"registration_phone"})});
    v.email = firstNonEmpty(
        {readString(legal, {"email"}), readString(company, {"email"}), readString(sg, {"registration_email"})});
    v.legalAddress = readString(legal, {"address"});
    v.idCardExpireDate = section_reader::firstPresent(legal, {"id_card_expire_date", "idCardExpireDate"});
    v.companyName = readString(company, {"companyName", "company_name"});
    v.creditCode = readString(company, {"creditCode", "credit_code"});
    v.companyType = readString(company, {"companyType", "company_type", "enterpriseType", "enterprise_type"});
    loaded.registeredAddress = firstNonEmpty({readString(company, {"registeredAddress", "registered_address"}),
                                              readString(sg, {"pickup_address_line1"}),
                                              readString(sg, {"return_address_line1"})});
    v.entityType = normalizedEntityType(readString(sg, {"entity_type"}));
    v.invitationCode = readString(sg, {"invitation_code"});
    v.storeNameEn = readString(sg, {"store_name_en"});
    v.shopName = readString(shop, {"shopName", "shop_name"});
    v.shopBusinessCategory = readString(shop, {"businessCategory", "business_category"});
    v.shopAddress = readString(shop, {"shopAddress", "shop_address"});
    v.shopPhone = readString(shop, {"phone"});
    v.shopDescription = readString(shop, {"description"});
    return loaded;
}

Json build(const Json &lastKnownProfile, const Json &registrationPasswords, const InfoFormValues &v,
           const QString &registeredAddress)
{
    const QString phone = v.phone.trimmed();
    const QString email = v.email.trimmed();

    LegalPersonModel legal;
    legal.name = trimmedText(v.legalName);
    legal.idCard = trimmedText(v.idNumber);
    legal.idCardExpireDate = v.idCardExpireDate;
    legal.phone = phone;
    legal.email = email;
    legal.address = trimmedText(v.legalAddress);

    CompanyModel company;
    company.companyName = trimmedText(v.companyName);
    company.creditCode = trimmedText(v.creditCode);
    company.companyType = v.companyType;
    company.registeredAddress = registeredAddress;
    company.registeredProvince = trimmedText(v.province);
    company.registeredCity = trimmedText(v.city);
    company.registeredDistrict = trimmedText(v.district);
    company.phone = phone;
    company.email = email;

    ShopModel shop;
    shop.shopName = trimmedText(v.shopName);
    shop.businessCategory = trimmedText(v.shopBusinessCategory);
    shop.shopAddress = trimmedText(v.shopAddress);
    shop.phone = trimmedText(v.shopPhone);
    shop.description = trimmedText(v.shopDescription);

    Json record = Json::parse(lastKnownProfile.dump(), nullptr, false);
    if (!record.is_object())
        record = Json::object();
    const MerchantProfileRecord loaded(record);

    // The LianLian user id is read from these phones: an empty field must not blank them.
    Json openacct = loaded.openacctProfile();
    if (!phone.isEmpty()) {
        Json basic = json_read::objectOrEmpty(openacct, "basic");
        basic["reg_phone"] = phone.toStdString();
        openacct["basic"] = basic;
        Json legalPhone = json_read::objectOrEmpty(openacct, "legal");
        legalPhone["phone"] = phone.toStdString();
        openacct["legal"] = legalPhone;
    }

    Json profiles = json_read::objectOrEmpty(loaded.extensions(), MerchantProfileRecord::kTiktokOnboardingProfiles);
    TiktokSgProfileInput sg;
    sg.entityType = v.entityType;
    sg.email = email;
    sg.phone = phone;
    sg.storeNameEn = v.storeNameEn.trimmed();
    sg.legalPersonName = v.legalName.trimmed();
    sg.registeredAddress = registeredAddress;
    sg.invitationCode = v.invitationCode.trimmed();
    profiles[MerchantProfileRecord::kSgCrossBorderCompany] = buildTiktokSgCrossBorderProfile(sg);

    Json extensions = loaded.extensions();
    extensions[MerchantProfileRecord::kRegistrationPasswords] = objectOr(registrationPasswords);
    extensions[MerchantProfileRecord::kOpenacctProfile] = openacct;
    extensions[MerchantProfileRecord::kTiktokOnboardingProfiles] = profiles;

    record[MerchantProfileRecord::kLegalPerson] =
        mergeSection(loaded.legalPersonSection(), legal.toJson(), kLegalAliases);
    record[MerchantProfileRecord::kCompany] = mergeSection(loaded.companySection(), company.toJson(), kCompanyAliases);
    record[MerchantProfileRecord::kShop] = mergeSection(loaded.shopSection(), shop.toJson(), kShopAliases);
    record[MerchantProfileRecord::kExtensions] = extensions;
    return record;
}

} // namespace info_form_record
