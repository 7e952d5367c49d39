/*
 * Checks which font files get registered, what the family name then resolves to, and how loading
 * is split between the first frame and later. Real fonts are copied under the expected names into
 * a temporary folder, so the loader chooses by file name while Qt still reports the family inside
 * the file. Registered fonts and substitutes belong to the whole process, so loaded ids are
 * collected and removed again. The deferred part depends on a preceding load with weights, and its
 * results are compared with those taken before it.
 */
#include "support/test_helpers.h"
#include "utils/font_loader.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kRealFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

// Asks QFontInfo and not QFont: QFont only repeats the requested name, while QFontInfo gives the
// family that was matched after substitution.
QString resolvedFamily() { return QFontInfo(QFont(QString::fromLatin1(FontLoader::kFamily))).family(); }

class FontLoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int id : loaded)
            QFontDatabase::removeApplicationFont(id);
        FontLoader::load(QString()); // back to the system fallbacks for later tests
    }
    // Ids still registered when the test ends, including one that stopped early at a fatal
    // assertion. A test that removes fonts itself must clear this list, or they would be removed a
    // second time.
    QList<int> loaded;
};

} // namespace

TEST_F(FontLoaderTest, OnlyReadableNotoFilesAreTakenAndTheRestFallsBack)
{
    if (!QFile::exists(kRealFont))
        GTEST_SKIP() << "needs a TrueType file to stand in for the shipped font";
    struct Case {
        const char *what;
        QStringList files; // name -> a real font, or "!name" -> bytes that are no font
        bool fallback;
        int loadedFiles;
    };
    const Case cases[] = {
        {"no folder", {}, true, 0},
        {"a font under another name", {QStringLiteral("Other.ttf")}, true, 0},
        {"a broken file", {QStringLiteral("!NotoSansSC-Regular.ttf")}, true, 0},
        {"a font", {QStringLiteral("NotoSansSC-Regular.ttf")}, false, 1},
        {"an otf next to a broken ttf", {QStringLiteral("!NotoSansSC-Bold.ttf"), QStringLiteral("NotoSansSC-Medium.otf")},
         false, 1},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString fonts = QDir(dir.path()).filePath(QStringLiteral("data/fonts"));
        // For a row without files the folder is not created, so the loader is handed a path that
        // does not exist.
        if (!c.files.isEmpty())
            QDir().mkpath(fonts);
        // Taken by value because the marker is cut off the name below, while the table itself
        // stays constant.
        for (QString name : c.files) {
            const bool broken = name.startsWith(QLatin1Char('!'));
            name.remove(0, broken ? 1 : 0);
            const QString path = QDir(fonts).filePath(name);
            if (broken)
                writeFile(path, "not a font at all");
            else
                ASSERT_TRUE(QFile::copy(kRealFont, path));
        }
        const FontLoadResult result = FontLoader::load(fonts);
        // Recorded at once, so that TearDown can still release the fonts if the test ends early.
        loaded += result.fontIds;
        EXPECT_EQ(result.usedFallback, c.fallback) << c.what;
        EXPECT_EQ(result.files.size(), c.loadedFiles) << c.what;
        if (c.fallback) {
            EXPECT_TRUE(result.families.isEmpty()) << c.what;
        } else {
            EXPECT_TRUE(result.families.contains(QStringLiteral("DejaVu Sans"))) << c.what;
            // Text styles name the family; it must lead to the shipped file first.
            EXPECT_EQ(resolvedFamily(), QStringLiteral("DejaVu Sans")) << c.what;
        }
        // Qt keeps substitutes in lower case.
        const QStringList fallbacks = QFont::substitutes(QString::fromLatin1(FontLoader::kFamily));
        // The substitutes must list the loaded families first and the system fallbacks after them.
        // Skipping as many entries as there are families leaves just the fallbacks; with no family
        // loaded, the whole list is compared.
        EXPECT_EQ(fallbacks.mid(result.families.size()).join(u',').toStdString(),
                  FontLoader::systemFallbacks().join(u',').toLower().toStdString())
            << c.what;
        for (int id : result.fontIds)
            QFontDatabase::removeApplicationFont(id);
        loaded.clear();
    }
}

TEST_F(FontLoaderTest, WithoutShippedFilesTheSystemChineseFontIsUsed)
{
    // Skipped where the font is missing, since the lookup would then resolve to some other family
    // and say nothing about the loader.
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "the system CJK font is not installed";
    FontLoader::load(QString());
    EXPECT_EQ(resolvedFamily(), QStringLiteral("Noto Sans CJK SC"));
}

TEST(FontLoaderSplit, TheFirstFrameGetsTheNearestUprightFileForEachWeight)
{
    const QList<int> signIn = FontLoader::firstFrameWeights();
    const struct {
        const char *what;
        QStringList files;
        // Listed in the order of `files`, not by weight. One file may serve several weights: with
        // no semi-bold, Bold answers for both 600 and 700 and is listed once, while Medium waits.
        // Variable fonts go in this half even beside a static file.
        QStringList first;
    } cases[] = {
        {"the full static family",
         {"NotoSansSC-Black.ttf", "NotoSansSC-Bold.ttf", "NotoSansSC-ExtraBold.ttf", "NotoSansSC-ExtraLight.ttf",
          "NotoSansSC-Light.ttf", "NotoSansSC-Medium.ttf", "NotoSansSC-Regular.ttf", "NotoSansSC-SemiBold.ttf",
          "NotoSansSC-Thin.ttf"},
         {"NotoSansSC-Bold.ttf", "NotoSansSC-Regular.ttf", "NotoSansSC-SemiBold.ttf"}},
        // 600 is as near to 500 as to 700: the earlier file wins, as among registered styles.
        {"no semi-bold", {"NotoSansSC-Bold.otf", "NotoSansSC-Medium.otf", "NotoSansSC-Regular.otf"},
         {"NotoSansSC-Bold.otf", "NotoSansSC-Regular.otf"}},
        {"only light and black", {"NotoSansSC-Black.ttf", "NotoSansSC-Light.ttf"},
         {"NotoSansSC-Black.ttf", "NotoSansSC-Light.ttf"}},
        {"a variable font beside statics", {"NotoSansSC-Thin.ttf", "NotoSansSC[wght].ttf", "NotoSansSC-VF.ttf"},
         {"NotoSansSC-Thin.ttf", "NotoSansSC[wght].ttf", "NotoSansSC-VF.ttf"}},
        {"slanted files wait", {"NotoSansSC-BoldItalic.ttf", "NotoSansSC-Italic.ttf", "NotoSansSC-Regular.ttf"},
         {"NotoSansSC-Regular.ttf"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Works on names alone; none of these files exists on disk.
        const FontLoadSplit split = FontLoader::splitForFirstFrame(c.files, signIn);
        EXPECT_EQ(split.first, c.first);
        // The sum catches a dropped file, and the loop below catches one that is in both halves or
        // was not in the input. In the slanted row, 1 first and 2 later make up the 3 given.
        EXPECT_EQ(split.first.size() + split.later.size(), c.files.size()) << "a file went missing";
        for (const QString &later : split.later)
            EXPECT_TRUE(c.files.contains(later) && !split.first.contains(later)) << later.toStdString();
    }
}

// Real files: the rest waits for loadDeferred(), arrives once, and the sign-in weights resolve as
// before. (The stand-in files are DejaVu, which the system has in every style too, so the choice
// between files is the split's table above.)
TEST_F(FontLoaderTest, WeightsOfTheFirstFrameResolveAlikeBeforeAndAfterTheRest)
{
    const QStringList sources = {kDejaVu + "DejaVuSans.ttf", kDejaVu + "DejaVuSans-Bold.ttf",
                                 kDejaVu + "DejaVuSans-ExtraLight.ttf"};
    for (const QString &source : sources) {
        if (!QFile::exists(source))
            GTEST_SKIP() << "needs " << source.toStdString();
    }
    QTemporaryDir dir;
    const QString fonts = dir.filePath(QStringLiteral("fonts"));
    QDir().mkpath(fonts);
    // Paired with `sources` by index, so both lists must keep the same order and length.
    const QStringList names = {"NotoSansSC-Regular.ttf", "NotoSansSC-Bold.ttf", "NotoSansSC-ExtraLight.ttf"};
    for (int i = 0; i < names.size(); ++i)
        ASSERT_TRUE(QFile::copy(sources[i], QDir(fonts).filePath(names[i])));

    // Passing weights makes the loader register only the first half of the split: Regular and Bold
    // now, with ExtraLight held back for loadDeferred().
    const FontLoadResult now = FontLoader::load(fonts, FontLoader::firstFrameWeights());
    loaded += now.fontIds;
    ASSERT_EQ(now.files.size(), 2);
    EXPECT_FALSE(now.files.join(',').contains("ExtraLight"));
    // Returns the style name of the font Qt actually picked, which would reveal a later file
    // taking over a weight. The requested weight alone would not show that.
    auto styleAt = [](int weight) {
        QFont font(QString::fromLatin1(FontLoader::kFamily));
        font.setWeight(QFont::Weight(weight));
        return QFontInfo(font).styleName();
    };
    // Has to be filled before loadDeferred() runs, as that call changes the set of registered
    // fonts.
    QStringList before;
    for (const int weight : FontLoader::firstFrameWeights())
        before << styleAt(weight);

    // Takes no folder or weights: it works from what the load() above left behind, so the order of
    // the two calls matters.
    const FontLoadResult rest = FontLoader::loadDeferred();
    loaded += rest.fontIds;
    // Fatal, because first() on the next line must not be called on an empty list.
    ASSERT_EQ(rest.files.size(), 1);
    EXPECT_TRUE(rest.files.first().endsWith("NotoSansSC-ExtraLight.ttf"));
    QStringList after;
    for (const int weight : FontLoader::firstFrameWeights())
        after << styleAt(weight);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(FontLoader::loadDeferred().files.isEmpty()) << "the rest loads once";
}
