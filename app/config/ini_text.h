#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The "key = value" lines of a config.ini. Sections are ignored, "#" and ";" start comments, blanks
// and byte-order marks around keys and values are dropped; the first non-empty value of a key wins.
struct IniText {
    bool validUtf8 = true;
    QStringList lines;

    static IniText parse(const QByteArray &bytes);
    std::optional<QString> value(const QString &key) const;
};
