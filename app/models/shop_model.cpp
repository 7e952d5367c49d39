#include "models/shop_model.h"

#include "models/section_reader.h"

using section_reader::firstPresent;
using section_reader::textOrNull;

ShopModel ShopModel::fromJson(const Json &section)
{
    ShopModel m;
    m.shopName = firstPresent(section, {"shopName", "shop_name"});
    m.businessCategory = firstPresent(section, {"businessCategory", "business_category"});
    m.shopAddress = firstPresent(section, {"shopAddress", "shop_address"});
    m.phone = firstPresent(section, {"phone"});
    m.description = firstPresent(section, {"description"});
    return m;
}

Json ShopModel::toJson() const
{
    Json json = Json::object();
    json["shopName"] = textOrNull(shopName);
    json["businessCategory"] = textOrNull(businessCategory);
    json["shopAddress"] = textOrNull(shopAddress);
    json["phone"] = textOrNull(phone);
    json["description"] = textOrNull(description);
    return json;
}
