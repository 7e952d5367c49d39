#pragma once

#include "utils/json_read.h"

// The "data" of a successful profile read: the record, the file list, and whatever else the
// backend sends, which is handed on untouched.
struct ProfileDetailResponse {
    Json data = Json::object();    // as received (an object)
    Json profile = Json::object(); // "data"."profile", empty when missing or not an object
    Json files = Json::array();    // "data"."files", empty when missing or not a list

    // A value that is not an object reads as empty.
    static ProfileDetailResponse fromData(const Json &data);
};
