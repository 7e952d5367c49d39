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

QString resolvedFamily() { return QFontInfo(QFont(QString::fromLatin1(FontLoader::kFamily))).family(); }

class FontLoaderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int id : loaded)
            QFontDatabase::removeApplicationFont(id);
        FontLoader::load(QString()); // back to the system fallbacks for later tests
    }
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
        if (!c.files.isEmpty())
            QDir().mkpath(fonts);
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
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK SC")))
        GTEST_SKIP() << "the system CJK font is not installed";
    FontLoader::load(QString());
    EXPECT_EQ(resolvedFamily(), QStringLiteral("Noto Sans CJK SC"));
}
