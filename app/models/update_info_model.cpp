#include "models/update_info_model.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace {

QString textMember(const Json &object, const char *key)
{
    const Json *value = json_read::member(object, key);
    if (!value || value->is_null())
        return {};
    if (!value->is_string())
        throw UpdateManifestError(std::string("latest.json member \"") + key + "\" is not a string");
    return QString::fromStdString(value->get<std::string>());
}

// Names a downloaded file may take: no folders, no shell or path specials.
bool isSafeFileName(const QString &name)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    return shape.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

} // namespace

UpdateInfoModel UpdateInfoModel::fromJson(const Json &object)
{
    if (!object.is_object())
        throw UpdateManifestError("latest.json is not an object");
    UpdateInfoModel model;
    model.version = textMember(object, "version");
    model.url = textMember(object, "url");
    model.sha256 = textMember(object, "sha256");
    model.notes = textMember(object, "notes");
    const Json *force = json_read::member(object, "force");
    model.force = force && force->is_boolean() && force->get<bool>();
    return model;
}

Json UpdateInfoModel::toJson() const
{
    Json out = Json::object();
    out["version"] = version.toStdString();
    out["url"] = url.toStdString();
    out["sha256"] = sha256.toStdString();
    out["notes"] = notes.toStdString();
    out["force"] = force;
    return out;
}

QString UpdateInfoModel::toString() const
{
    return QStringLiteral("UpdateInfoModel(version: ") + version + QStringLiteral(", url: ") + url
        + QStringLiteral(", sha256: ") + sha256 + QStringLiteral(")");
}

QString UpdateInfoModel::normalizedVersion() const
{
    if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
        return version.mid(1);
    return version;
}

std::optional<QString> UpdateInfoModel::installerVersionFromUrl() const
{
    static const QRegularExpression pattern(
        QStringLiteral("(?:Tavrel|Veltaro)-([0-9]+\\.[0-9]+\\.[0-9]+)-(windows\\.exe|macos\\.dmg)(?:$|[?#])"));
    const QRegularExpressionMatch match = pattern.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> UpdateInfoModel::metadataValidationMessage() const
{
    const QString remote = normalizedVersion().trimmed();
    const QString installer = installerVersionFromUrl().value_or(QString()).trimmed();
    if (remote.isEmpty() || installer.isEmpty() || remote == installer)
        return std::nullopt;
    return QStringLiteral("更新元数据异常：远端版本 ") + version + QStringLiteral(" 与安装包版本 ") + installer
        + QStringLiteral(" 不一致。");
}

QString UpdateInfoModel::installerFileName() const
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid()) {
        const QString last = parsed.path().section(QLatin1Char('/'), -1);
        // Anything that could name another folder or a shell construct falls back to the default.
        if (!last.isEmpty() && isSafeFileName(last))
            return last;
    }
    const QString fallback = QStringLiteral("Tavrel-") + normalizedVersion() + QStringLiteral("-windows.exe");
    return isSafeFileName(fallback) ? fallback : QStringLiteral("Tavrel-windows.exe");
}

bool _isNewerVersion(const QString &candidate, const QString &current)
{
    const auto parts = [](const QString &version) {
        const QStringList pieces = version.split(QLatin1Char('.'));
        int numbers[3] = {0, 0, 0};
        for (int i = 0; i < 3 && i < pieces.size(); ++i) {
            bool ok = false;
            const int n = pieces[i].toInt(&ok, 10);
            numbers[i] = ok ? n : 0;
        }
        return std::array<int, 3>{numbers[0], numbers[1], numbers[2]};
    };
    const auto a = parts(candidate);
    const auto b = parts(current);
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    return false;
}
