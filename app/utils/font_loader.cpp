#include "utils/font_loader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

QString FontLoader::defaultFontsDir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/fonts"));
}

QStringList FontLoader::systemFallbacks()
{
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Source Han Sans SC"),
            QStringLiteral("Microsoft YaHei"), QStringLiteral("PingFang SC")};
}

FontLoadResult FontLoader::load(const QString &fontsDir)
{
    FontLoadResult result;
    const QDir dir(fontsDir);
    const QString family = QString::fromLatin1(kFamily);
    if (!fontsDir.isEmpty() && dir.exists()) {
        const QFileInfoList candidates =
            dir.entryInfoList({family + QStringLiteral("*.ttf"), family + QStringLiteral("*.otf")},
                              QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &file : candidates) {
            const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
            if (id < 0) {
                qDebug().noquote() << "font file not loaded:" << file.fileName();
                continue;
            }
            result.fontIds.append(id);
            result.files.append(file.absoluteFilePath());
            for (const QString &loaded : QFontDatabase::applicationFontFamilies(id)) {
                if (!result.families.contains(loaded))
                    result.families.append(loaded);
            }
        }
    }
    result.usedFallback = result.families.isEmpty();

    // A shipped file may name its family "NotoSansSC" itself or "Noto Sans SC"; either way the
    // name used by the text styles must lead to it first, then to the system's fonts.
    QStringList substitutes;
    for (const QString &loaded : result.families) {
        if (loaded != family)
            substitutes.append(loaded);
    }
    for (const QString &fallback : systemFallbacks()) {
        if (!substitutes.contains(fallback))
            substitutes.append(fallback);
    }
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, substitutes);
    return result;
}

void FontLoader::ensureLoaded()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const FontLoadResult result = load(defaultFontsDir());
    if (result.usedFallback)
        qDebug().noquote() << "no font files in" << defaultFontsDir() << "- using the system's CJK fonts";
}
