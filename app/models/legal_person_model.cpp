#include "models/legal_person_model.h"

#include "models/section_reader.h"

using section_reader::firstPresent;
using section_reader::textOrNull;

LegalPersonModel LegalPersonModel::fromJson(const Json &section)
{
    LegalPersonModel m;
    m.name = firstPresent(section, {"name"});
    m.idCard = firstPresent(section, {"idCard", "id_card"});
    m.idCardExpireDate = firstPresent(section, {"id_card_expire_date", "idCardExpireDate"});
    m.phone = firstPresent(section, {"phone"});
    m.email = firstPresent(section, {"email"});
    m.address = firstPresent(section, {"address"});
    return m;
}

Json LegalPersonModel::toJson() const
{
    Json json = Json::object();
    json["name"] = textOrNull(name);
    json["idCard"] = textOrNull(idCard);
    json["id_card_expire_date"] = textOrNull(idCardExpireDate);
    json["phone"] = textOrNull(phone);
    json["email"] = textOrNull(email);
    json["address"] = textOrNull(address);
    return json;
}
