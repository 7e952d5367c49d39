#pragma once

#include "utils/json_read.h"

#include <QString>

#include <optional>
#include <stdexcept>

// A member of the release manifest that has the wrong type: the address that sent it counts as
// failed.
class UpdateManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The release manifest "latest.json".
struct UpdateInfoModel {
    QString version;
    QString url;
    QString sha256;
    QString notes;
    bool force = false;

    // Where the manifest came from, when a signing key checked it: its exact bytes and the raw
    // detached signature that fits them. Not members of the manifest: toJson() leaves them out.
    QByteArray signedBytes;
    QByteArray signature;

    // Missing or null members take their defaults; a text member of another type throws
    // UpdateManifestError. "force" is true only for the JSON value true.
    static UpdateInfoModel fromJson(const Json &object);
    // The five members in their fixed order.
    Json toJson() const;
    QString toString() const;

    // "version" without one leading "v" or "V".
    QString normalizedVersion() const;
    // The version in the installer's file name inside "url", when it follows the release naming.
    std::optional<QString> installerVersionFromUrl() const;
    // Set when the manifest's version and its installer's version disagree.
    std::optional<QString> metadataValidationMessage() const;
    // The file name a download is saved under: the address's last path segment when it is a
    // plain file name, else the release's default name.
    QString installerFileName() const;

    bool operator==(const UpdateInfoModel &) const = default;
};

// Whether `candidate` is a later release than `current`: the first three numeric parts decide,
// a part that is not a number counts as 0.
bool _isNewerVersion(const QString &candidate, const QString &current);
