#include "models/update_info_model.h"

#include <gtest/gtest.h>

namespace {

UpdateInfoModel manifest(const char *json)
{
    return UpdateInfoModel::fromJson(*json_read::parse(QByteArray(json)));
}

} // namespace

TEST(UpdateVersionTest, OnlyTheFirstThreeNumericPartsDecide)
{
    struct Case {
        const char *candidate;
        const char *current;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.0", "1.1.16", true},
        {"1.1.16", "1.1.16", false},
        {"1.1.16.1", "1.1.16", false}, // a fourth part is ignored
        {"1.2", "1.1.9", true},        // a missing part counts as 0
        {"1.1.16", "1.2", false},
        {"2.0.0", "10.0.0", false},    // numbers, not text
        {"1.1.16-beta", "1.1.15", false}, // "16-beta" is not a number: 0
        {"1.1.17", "1.1.16-beta", true},
        {"", "0.0.0", false},
        {"0.0.1", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_isNewerVersion(QString::fromLatin1(c.candidate), QString::fromLatin1(c.current)), c.newer)
            << c.candidate << " against " << c.current;
}

TEST(UpdateInfoModelTest, ReadsDefaultsAndRefusesMembersOfTheWrongType)
{
    const UpdateInfoModel empty = manifest(R"({"version": null})");
    EXPECT_EQ(empty, UpdateInfoModel());

    const UpdateInfoModel full = manifest(
        R"({"force": true, "notes": "n", "sha256": "AB", "url": "https://x/Tavrel-1.2.0-windows.exe", "version": "V1.2.0"})");
    EXPECT_TRUE(full.force);
    EXPECT_EQ(full.normalizedVersion(), QStringLiteral("1.2.0"));
    // Written back in the fixed member order, whatever order it came in.
    EXPECT_EQ(full.toJson().dump(),
              R"({"version":"V1.2.0","url":"https://x/Tavrel-1.2.0-windows.exe","sha256":"AB","notes":"n","force":true})");
    EXPECT_EQ(full.toString(),
              QStringLiteral("UpdateInfoModel(version: V1.2.0, url: https://x/Tavrel-1.2.0-windows.exe, sha256: AB)"));

    // "force" is true only for the JSON value true.
    for (const char *force : {R"({"force": "true"})", R"({"force": 1})", R"({"force": false})", R"({})"})
        EXPECT_FALSE(manifest(force).force) << force;

    for (const char *bad : {R"({"version": 1.2})", R"({"url": ["a"]})", R"({"sha256": {}})", R"({"notes": true})",
                            R"([1, 2])", R"("text")"})
        EXPECT_THROW(manifest(bad), UpdateManifestError) << bad;
}

TEST(UpdateInfoModelTest, InstallerVersionAndTheMetadataCheck)
{
    struct Case {
        const char *version;
        const char *url;
        const char *installerVersion; // nullptr: none
        bool refused;
    };
    const Case cases[] = {
        {"1.2.0", "https://cdn/x/Tavrel-1.2.0-windows.exe", "1.2.0", false},
        {"v1.2.0", "https://cdn/x/Tavrel-1.2.0-windows.exe?sig=1", "1.2.0", false},
        {"1.2.0", "https://cdn/x/Tavrel-1.2.1-windows.exe", "1.2.1", true},
        {"1.2.0", "https://cdn/x/Veltaro-1.3.0-macos.dmg#x", "1.3.0", true},
        {"1.2.0", "https://cdn/x/Tavrel-1.2.1-windows.exe.sig", nullptr, false}, // not the end of the name
        {"1.2.0", "https://cdn/x/setup.exe", nullptr, false},
        {"", "https://cdn/x/Tavrel-1.2.1-windows.exe", "1.2.1", false}, // nothing to compare with
    };
    for (const Case &c : cases) {
        UpdateInfoModel m;
        m.version = QString::fromLatin1(c.version);
        m.url = QString::fromLatin1(c.url);
        const auto installer = m.installerVersionFromUrl();
        EXPECT_EQ(installer.has_value(), c.installerVersion != nullptr) << c.url;
        if (installer && c.installerVersion)
            EXPECT_EQ(*installer, QString::fromLatin1(c.installerVersion)) << c.url;
        EXPECT_EQ(m.metadataValidationMessage().has_value(), c.refused) << c.url;
    }
    UpdateInfoModel m;
    m.version = QStringLiteral("1.2.0");
    m.url = QStringLiteral("https://cdn/x/Tavrel-1.2.1-windows.exe");
    EXPECT_EQ(m.metadataValidationMessage(), QStringLiteral("更新元数据异常：远端版本 1.2.0 与安装包版本 1.2.1 不一致。"));
}

TEST(UpdateInfoModelTest, InstallerFileNameIsTheLastSegmentOnlyWhenItIsAPlainName)
{
    struct Case {
        const char *version;
        const char *url;
        const char *name;
    };
    const Case cases[] = {
        {"1.2.0", "https://cdn/a/Tavrel-1.2.0-windows.exe?x=1", "Tavrel-1.2.0-windows.exe"},
        {"v1.2.0", "https://cdn", "Tavrel-1.2.0-windows.exe"},
        {"1.2.0", "https://cdn/", "Tavrel-1.2.0-windows.exe"},
        // An encoded slash splits like a real one: only the plain last name is kept.
        {"1.2.0", "https://cdn/a/..%2F..%2Fevil.exe", "evil.exe"},
        {"1.2.0", "https://cdn/a/..", "Tavrel-1.2.0-windows.exe"},
        {"1.2.0", "https://cdn/a/setup%20now.exe", "Tavrel-1.2.0-windows.exe"},
        {"1.2.0", "https://cdn/a/a&b.exe", "Tavrel-1.2.0-windows.exe"},
        {"1.2.0", "not a url at all", "Tavrel-1.2.0-windows.exe"},
        {"../../1", "https://cdn/", "Tavrel-windows.exe"},
    };
    for (const Case &c : cases) {
        UpdateInfoModel m;
        m.version = QString::fromLatin1(c.version);
        m.url = QString::fromLatin1(c.url);
        EXPECT_EQ(m.installerFileName(), QString::fromLatin1(c.name)) << c.url << " gave " << m.installerFileName().toStdString();
    }
}
