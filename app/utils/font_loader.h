#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct FontLoadResult {
    QStringList files;    // font files that loaded
    QStringList families; // the families they brought
    QList<int> fontIds;   // for QFontDatabase::removeApplicationFont
    bool usedFallback = true;
};

// Makes the family every text style names ("NotoSansSC") resolve to a real font: the files
// NotoSansSC*.ttf / *.otf shipped in <executable dir>/data/fonts when present, else the system's
// CJK sans fonts.
class FontLoader {
public:
    static constexpr const char *kFamily = "NotoSansSC";

    static QString defaultFontsDir();
    // System families tried after the shipped files, in order.
    static QStringList systemFallbacks();

    // Loads the matching files from `fontsDir` and (re)maps the family; a missing folder or a file
    // that is not a font leaves the fallbacks in charge.
    static FontLoadResult load(const QString &fontsDir);
    // load(defaultFontsDir()) once per process.
    static void ensureLoaded();
};
