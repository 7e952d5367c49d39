#include "services/openacct_user_id_resolver.h"

QString resolveOpenacctUserId(const std::optional<QString> &legalPersonPhone, const Json &openacctProfile,
                              const std::optional<QString> &savedUsername)
{
    const Json basic = json_read::objectOrEmpty(openacctProfile, "basic");
    const Json legal = json_read::objectOrEmpty(openacctProfile, "legal");
    const QString candidates[] = {
        json_read::text(basic, "user_id"),
        json_read::text(basic, "reg_phone"),
        legalPersonPhone.value_or(QString()).trimmed(),
        json_read::text(legal, "phone"),
        savedUsername.value_or(QString()).trimmed(),
    };
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}
