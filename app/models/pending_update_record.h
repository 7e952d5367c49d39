#pragma once

#include "utils/json_read.h"

#include <QString>

// The record that carries a verified background download over to the next start.
struct _PendingUpdateRecord {
    QString version;
    QString installerPath;
    QString sha256;
    QString downloadedAt;

    static _PendingUpdateRecord fromJson(const Json &object);
    Json toJson() const;
};
