#include "config/app_config.h"

#include "utils/startup_log.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>

namespace {

const QString kFileName = QStringLiteral("config.ini");

bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

// Trims Unicode white space and byte-order marks, so a file saved with a BOM reads normally.
QString trimBlank(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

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
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError()) {
        startup_log::post(QStringLiteral("AppConfig"), QStringLiteral("config.ini is not valid UTF-8; defaults apply"));
        return std::nullopt;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = trimBlank(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (trimBlank(line.left(eq)) != key)
            continue;
        const QString value = trimBlank(line.mid(eq + 1));
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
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
