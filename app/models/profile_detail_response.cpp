#include "models/profile_detail_response.h"

ProfileDetailResponse ProfileDetailResponse::fromData(const Json &data)
{
    ProfileDetailResponse r;
    if (!data.is_object())
        return r;
    r.data = data;
    r.profile = json_read::objectOrEmpty(data, "profile");
    r.files = json_read::listOrEmpty(data, "files");
    return r;
}
