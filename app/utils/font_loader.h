#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct FontLoadResult {
    QStringList files;    // font files that loaded
    QStringList families; // the families they brought
    QList<int> fontIds;   // for QFontDatabase::removeApplicationFont
    bool usedFallback = true;
};

// Which shipped files are registered before the first frame and which after it.
struct FontLoadSplit {
    QStringList first;
    QStringList later;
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
    // The weights the sign-in screen draws in: regular, semi-bold and bold.
    static QList<int> firstFrameWeights();

    // Loads the matching files from `fontsDir` and (re)maps the family; a missing folder or a file
    // that is not a font leaves the fallbacks in charge. With `firstWeights`, only the files the
    // toolkit would pick for those weights (and files whose name gives no weight) are loaded now;
    // the rest wait for loadDeferred().
    static FontLoadResult load(const QString &fontsDir, const QList<int> &firstWeights = {});
    // Loads what the last load() left for later and maps their families too. Nothing when none.
    static FontLoadResult loadDeferred();
    // load(defaultFontsDir(), firstFrameWeights()) once per process.
    static void ensureLoaded();

    // The weight a file's name gives ("NotoSansSC-SemiBold.otf" -> 600); none for a name without
    // one (a variable font) or a slanted style.
    static std::optional<int> weightFromFileName(const QString &fileName);
    // For each of `weights`, the upright file nearest in weight (ties: the earlier file, as the
    // toolkit picks among registered styles) goes first, with every file whose weight is unknown;
    // the others wait. Registering the rest later never changes what those weights resolve to.
    static FontLoadSplit splitForFirstFrame(const QStringList &fileNames, const QList<int> &weights);
};
