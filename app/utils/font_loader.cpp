#include "utils/font_loader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFileInfo>

#include <utility>

QString FontLoader::defaultFontsDir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/fonts"));
}

QStringList FontLoader::systemFallbacks()
{
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Source Han Sans SC"),
            QStringLiteral("Microsoft YaHei"), QStringLiteral("PingFang SC")};
}

namespace {

// What the last load() left for after the first frame.
QStringList &deferredFiles()
{
    static QStringList files;
    return files;
}
// The families the shipped files brought so far.
QStringList &loadedFamilies()
{
    static QStringList families;
    return families;
}

void registerFiles(const QStringList &paths, FontLoadResult &result)
{
    for (const QString &path : paths) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            qDebug().noquote() << "font file not loaded:" << QFileInfo(path).fileName();
            continue;
        }
        result.fontIds.append(id);
        result.files.append(path);
        for (const QString &loaded : QFontDatabase::applicationFontFamilies(id)) {
            if (!result.families.contains(loaded))
                result.families.append(loaded);
        }
    }
}

// A shipped file may name its family "NotoSansSC" itself or "Noto Sans SC"; either way the name
// used by the text styles must lead to it first, then to the system's fonts.
void mapFamily(const QStringList &families)
{
    const QString family = QString::fromLatin1(FontLoader::kFamily);
    QStringList substitutes;
    for (const QString &loaded : families) {
        if (loaded != family && !substitutes.contains(loaded))
            substitutes.append(loaded);
    }
    for (const QString &fallback : FontLoader::systemFallbacks()) {
        if (!substitutes.contains(fallback))
            substitutes.append(fallback);
    }
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, substitutes);
}

// The style word after the last dash, in lower case: "NotoSansSC-SemiBold.otf" -> "semibold".
QString styleWord(const QString &fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName();
    const int dash = base.lastIndexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : base.mid(dash + 1).toLower();
}

bool slanted(const QString &fileName)
{
    const QString style = styleWord(fileName);
    return style.endsWith(QLatin1String("italic")) || style.endsWith(QLatin1String("oblique"));
}

} // namespace

QList<int> FontLoader::firstFrameWeights() { return {QFont::Normal, QFont::DemiBold, QFont::Bold}; }

std::optional<int> FontLoader::weightFromFileName(const QString &fileName)
{
    const QString style = styleWord(fileName);
    static const std::pair<const char *, int> names[] = {
        {"thin", 100},     {"hairline", 100}, {"extralight", 200}, {"ultralight", 200}, {"light", 300},
        {"demilight", 350}, {"regular", 400},  {"normal", 400},     {"medium", 500},     {"semibold", 600},
        {"demibold", 600}, {"bold", 700},     {"extrabold", 800},  {"ultrabold", 800},  {"black", 900},
        {"heavy", 900},
    };
    for (const auto &[name, weight] : names) {
        if (style == QLatin1String(name))
            return weight;
    }
    return std::nullopt;
}

FontLoadSplit FontLoader::splitForFirstFrame(const QStringList &fileNames, const QList<int> &weights)
{
    FontLoadSplit split;
    QList<int> chosen;
    for (const int wanted : weights) {
        int best = -1;
        int bestDistance = 0;
        for (int i = 0; i < fileNames.size(); ++i) {
            const std::optional<int> weight = weightFromFileName(fileNames[i]);
            if (!weight)
                continue;
            const int distance = qAbs(*weight - wanted);
            if (best < 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        if (best >= 0 && !chosen.contains(best))
            chosen.append(best);
    }
    for (int i = 0; i < fileNames.size(); ++i) {
        // Unknown files go first: nothing tells what they would be picked for. Slanted ones wait:
        // the screen draws no slanted text.
        const bool unknown = !weightFromFileName(fileNames[i]) && !slanted(fileNames[i]);
        if (chosen.contains(i) || unknown)
            split.first.append(fileNames[i]);
        else
            split.later.append(fileNames[i]);
    }
    return split;
}

FontLoadResult FontLoader::load(const QString &fontsDir, const QList<int> &firstWeights)
{
    FontLoadResult result;
    deferredFiles().clear();
    const QDir dir(fontsDir);
    const QString family = QString::fromLatin1(kFamily);
    if (!fontsDir.isEmpty() && dir.exists()) {
        const QFileInfoList candidates =
            dir.entryInfoList({family + QStringLiteral("*.ttf"), family + QStringLiteral("*.otf")},
                              QDir::Files | QDir::Readable, QDir::Name);
        QStringList paths;
        for (const QFileInfo &file : candidates)
            paths.append(file.absoluteFilePath());
        if (firstWeights.isEmpty()) {
            registerFiles(paths, result);
        } else {
            const FontLoadSplit split = splitForFirstFrame(paths, firstWeights);
            registerFiles(split.first, result);
            // Only when something loaded now: otherwise the later files are all there is.
            if (result.files.isEmpty())
                registerFiles(split.later, result);
            else
                deferredFiles() = split.later;
        }
    }
    result.usedFallback = result.families.isEmpty();
    loadedFamilies() = result.families;
    mapFamily(loadedFamilies());
    return result;
}

FontLoadResult FontLoader::loadDeferred()
{
    FontLoadResult result;
    const QStringList files = std::exchange(deferredFiles(), {});
    if (files.isEmpty())
        return result;
    registerFiles(files, result);
    result.usedFallback = result.families.isEmpty();
    bool grew = false;
    for (const QString &loaded : result.families) {
        if (!loadedFamilies().contains(loaded)) {
            loadedFamilies().append(loaded);
            grew = true;
        }
    }
    if (grew)
        mapFamily(loadedFamilies());
    return result;
}

void FontLoader::ensureLoaded()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const FontLoadResult result = load(defaultFontsDir(), firstFrameWeights());
    if (result.usedFallback)
        qDebug().noquote() << "no font files in" << defaultFontsDir() << "- using the system's CJK fonts";
}
