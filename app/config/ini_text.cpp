#include "config/ini_text.h"

#include <QStringDecoder>

namespace {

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

} // namespace

IniText IniText::parse(const QByteArray &bytes)
{
    IniText ini;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        ini.validUtf8 = false;
        return ini;
    }
    ini.lines = text.split(QLatin1Char('\n'));
    return ini;
}

std::optional<QString> IniText::value(const QString &key) const
{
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
