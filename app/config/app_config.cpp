#include "config/app_config.h"

#include "config/ini_text.h"
#include "utils/startup_log.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace {

const QString kFileName = QStringLiteral("config.ini");

QHash<QString, QString> &cache()
{
    static QHash<QString, QString> values;
    return values;
}

QString cached(const QString &key, const char *fallback, bool dropTrailingSlash)
{
    auto &values = cache();
    const auto it = values.constFind(key);
    if (it != values.constEnd())
        return *it;
    QString value = AppConfig::_readIniValue(key).value_or(QString::fromUtf8(fallback));
    if (dropTrailingSlash && value.endsWith(QLatin1Char('/')))
        value.chop(1);
    values.insert(key, value);
    return value;
}

} // namespace

std::optional<QString> AppConfig::_readIniValue(const QString &key)
{
    QFile file(QDir::current().filePath(kFileName));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        startup_log::post(QStringLiteral("AppConfig"), QStringLiteral("config.ini cannot be read; defaults apply"));
        return std::nullopt;
    }
    const IniText ini = IniText::parse(file.readAll());
    if (!ini.validUtf8) {
        startup_log::post(QStringLiteral("AppConfig"), QStringLiteral("config.ini is not valid UTF-8; defaults apply"));
        return std::nullopt;
    }
    return ini.value(key);
}

QString AppConfig::zemblyBaseUrl()
{
    return cached(QStringLiteral("zemblyBaseUrl"), VELTARO_DEFAULT_ZEMBLY_BASE_URL, true);
}

QString AppConfig::lianlianPasswordPageUrl()
{
    return cached(QStringLiteral("lianlianPasswordPageUrl"), VELTARO_DEFAULT_LIANLIAN_PASSWORD_PAGE_URL, false);
}

QString AppConfig::lianlianSigninPageUrl()
{
    return cached(QStringLiteral("lianlianSigninPageUrl"), VELTARO_DEFAULT_LIANLIAN_SIGNIN_PAGE_URL, false);
}

void AppConfig::resetForTests() { cache().clear(); }
