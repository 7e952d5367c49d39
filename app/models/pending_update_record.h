#pragma once

#include "utils/json_read.h"

#include <QByteArray>
#include <QString>

// The record that carries a verified background download over to the next start.
struct _PendingUpdateRecord {
    QString version;
    QString installerPath;
    QString sha256;
    QString downloadedAt;
    // With a signing key built in: the manifest's exact bytes and their signature, both checked
    // again at the start that runs the installer. Stored as base64, written only when present.
    QByteArray signedManifest;
    QByteArray manifestSignature;

    static _PendingUpdateRecord fromJson(const Json &object);
    Json toJson() const;
};
