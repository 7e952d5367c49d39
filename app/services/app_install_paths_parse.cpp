// The pure readers of AppInstallPaths, apart so the fuzz target can take them without the lookups.
#include "services/app_install_paths.h"

#include <QRegularExpression>

QString AppInstallPaths::_expandWindowsPercents(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("%([^%]+)%"));
    QString out;
    qsizetype last = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const QByteArray key = name.toLocal8Bit();
        const QByteArray upper = name.toUpper().toLocal8Bit();
        if (qEnvironmentVariableIsSet(key.constData()))
            out += qEnvironmentVariable(key.constData());
        else if (qEnvironmentVariableIsSet(upper.constData()))
            out += qEnvironmentVariable(upper.constData());
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

QStringList AppInstallPaths::_parsePathValueFromRegStdout(const QString &output)
{
    static const QRegularExpression pathLine(QStringLiteral("^\\s*Path\\s+REG_(?:EXPAND_)?SZ\\s+(.+)$"));
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    for (const QString &raw : output.split(lineBreak)) {
        const auto m = pathLine.match(raw.trimmed());
        if (!m.hasMatch())
            continue;
        QStringList dirs;
        for (const QString &part : _expandWindowsPercents(m.captured(1).trimmed()).split(u';')) {
            const QString dir = part.trimmed();
            if (!dir.isEmpty())
                dirs << dir;
        }
        return dirs;
    }
    return {};
}
