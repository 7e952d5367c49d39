#include "models/company_model.h"

#include "models/section_reader.h"

using section_reader::firstPresent;
using section_reader::textOrNull;

CompanyModel CompanyModel::fromJson(const Json &section)
{
    CompanyModel m;
    m.companyName = firstPresent(section, {"companyName", "company_name"});
    m.creditCode = firstPresent(section, {"creditCode", "credit_code"});
    m.companyType = firstPresent(section, {"companyType", "company_type", "enterpriseType", "enterprise_type"});
    m.registeredAddress = firstPresent(section, {"registeredAddress", "registered_address"});
    m.registeredProvince = firstPresent(section, {"registeredProvince", "registered_address_province"});
    m.registeredCity = firstPresent(section, {"registeredCity", "registered_address_city"});
    m.registeredDistrict = firstPresent(section, {"registeredDistrict", "registered_address_district"});
    m.phone = firstPresent(section, {"phone"});
    m.email = firstPresent(section, {"email"});
    return m;
}

Json CompanyModel::toJson() const
{
    Json json = Json::object();
    json["companyName"] = textOrNull(companyName);
    json["creditCode"] = textOrNull(creditCode);
    json["companyType"] = textOrNull(companyType);
    json["registeredAddress"] = textOrNull(registeredAddress);
    json["registeredProvince"] = textOrNull(registeredProvince);
    json["registeredCity"] = textOrNull(registeredCity);
    json["registeredDistrict"] = textOrNull(registeredDistrict);
    json["phone"] = textOrNull(phone);
    json["email"] = textOrNull(email);
    return json;
}
