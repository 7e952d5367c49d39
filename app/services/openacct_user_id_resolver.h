#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>

// The identifier that names the merchant towards LianLian Pay: the open-account profile's
// "basic"."user_id", else its "basic"."reg_phone", else the legal person's phone, else its
// "legal"."phone", else the saved sign-in user name; empty when none is set. `openacctProfile` is
// the record's "extensions"."openacct_profile" (anything but an object counts as empty).
QString resolveOpenacctUserId(const std::optional<QString> &legalPersonPhone, const Json &openacctProfile,
                              const std::optional<QString> &savedUsername);
