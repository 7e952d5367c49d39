/*
 * Checks AgentProfileSync at two levels: tables of literal input drive the helpers that split
 * addresses, build the contact patch and rewrite file links, while the fixture tests run whole
 * sync tasks against temporary folders and read the files back. openWithDataKey decrypts with the
 * same key that SetUp stores under HOME, so a file left plain or sealed with another key fails
 * there. The key cache and the folder overrides outlive a single test, so they are set before the
 * calls and cleared afterwards. JSON is often compared as dumped text, which makes key order part
 * of the expectation.
 */
#include "services/agent_data_crypto.h"
#include "services/agent_local_secrets.h"
#include "services/agent_profile_sync.h"
#include "services/app_install_paths.h"
#include "support/test_helpers.h"
#include "utils/aes_gcm.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// 64 hex digits, that is 32 key bytes. SetUp writes the text to the key file and openWithDataKey
// decodes the same text, so the writer and the check share a key without the check asking
// AgentLocalSecrets for it.
const QByteArray kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const QString kBase = QStringLiteral("https://merchant.example.com:8443");

Json fixture(const char *name)
{
    // VELTARO_TESTDATA_DIR has to be a string literal supplied by the build, because it is joined
    // with the neighbouring literal at compile time.
    const auto json =
        json_read::parse(readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/profile_sync/") + QLatin1String(name)));
    // A missing or malformed fixture is recorded as a failure with its name, but the test goes on
    // with a null value, so further mismatches after this one may be mere consequences.
    EXPECT_TRUE(json.has_value()) << name;
    return json.value_or(Json());
}

Json parseText(const char *text)
{
    // Expected values pass through here before being dumped, so spacing in the literals does not
    // matter while the order of keys still does.
    return Json::parse(text);
}

// Opens an agent file with the user's data key only (no legacy fallback), as the agent would.
Json openWithDataKey(const QString &file)
{
    const QByteArray raw = readAll(file);
    // At most 40 bytes go into the failure text, enough to tell plain JSON from an envelope.
    EXPECT_TRUE(raw.startsWith("AGENT1:")) << raw.left(40).toStdString();
    EXPECT_TRUE(raw.endsWith('\n'));
    // The marker "AGENT1:" is 7 characters long, hence mid(7). Trimming first drops the final
    // newline, which the strict decoding flag would otherwise reject along with any other
    // character outside the alphabet.
    const auto body = QByteArray::fromBase64Encoding(raw.trimmed().mid(7), QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(static_cast<bool>(body));
    if (!body)
        return Json();
    // Opening with the raw key keeps this check independent of the code that sealed the file. A
    // failure returns a null value, so callers that index into the result should first assert that
    // it is an object.
    const auto plain = aes_gcm::open(QByteArray::fromHex(kKeyHex), *body);
    EXPECT_TRUE(plain.has_value()) << "not sealed with the data key";
    if (!plain)
        return Json();
    // Content that decrypts but is not JSON also becomes null, and the comparison in the calling
    // test then fails.
    return json_read::parse(*plain).value_or(Json());
}

// Gives each test its own HOME and its own root for the data folder, so no real key or profile is
// touched. The key file has to exist before the first sync call, since the sync obtains its key
// through HOME.
class AgentProfileSyncFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data key stays cached in the process, so one left by an earlier test would be used
        // in place of the file written next.
        AgentLocalSecrets::resetDataKeyCache();
        writeFile(QDir(m_home.path()).filePath(QStringLiteral(".store-agent/agent-data-key")), kKeyHex);
        AgentProfileSync::setDataFolderForTests(dataFolder());
    }
    void TearDown() override
    {
        // An empty optional removes the override, which would otherwise point later tests at a
        // deleted temporary folder.
        AgentProfileSync::setDataFolderForTests(std::nullopt);
        AgentLocalSecrets::resetDataKeyCache();
    }

    // Not created up front: the sync must create missing folders itself.
    QString dataFolder() const { return QDir(m_root.path()).filePath(QStringLiteral("agent/src/data")); }
    // The two outputs lie side by side: this one holds the whole answer with its time of saving,
    // data.json only the contact values.
    QString profileFile() const { return QDir(dataFolder()).filePath(QStringLiteral("Profile.json")); }
    QString dataFile() const { return QDir(dataFolder()).filePath(QStringLiteral("data.json")); }

    // Declared ahead of m_homeEnv, whose initialiser reads the path; members are initialised in
    // the order of declaration.
    QTemporaryDir m_home;
    QTemporaryDir m_root;
    ScopedEnv m_homeEnv{"HOME", m_home.path().toUtf8()};
};

} // namespace

TEST(AgentProfileSyncAddress, SplitsMainlandAddresses)
{
    // Each row gives the address, the parts expected from it and the region text rebuilt from
    // those parts. A municipality fills both province and city with the same name, yet the region
    // names it once: 北京市, 北京市 and 朝阳区 give 北京市朝阳区.
    struct Case {
        QString address;
        CnAddressParts parts;
        QString region;
    } cases[] = {
        {QStringLiteral(u"北京市朝阳区建国路88号"),
         {QStringLiteral(u"北京市"), QStringLiteral(u"北京市"), QStringLiteral(u"朝阳区"), QStringLiteral(u"建国路88号")},
         QStringLiteral(u"北京市朝阳区")},
        {QStringLiteral(u"广东省深圳市南山区科技园"),
         {QStringLiteral(u"广东省"), QStringLiteral(u"深圳市"), QStringLiteral(u"南山区"), QStringLiteral(u"科技园")},
         QStringLiteral(u"广东省深圳市南山区")},
        {QStringLiteral(u"广西壮族自治区南宁市青秀区民族大道1号"),
         {QStringLiteral(u"广西壮族自治区"), QStringLiteral(u"南宁市"), QStringLiteral(u"青秀区"),
          QStringLiteral(u"民族大道1号")},
         QStringLiteral(u"广西壮族自治区南宁市青秀区")},
        // No province marker: everything is detail.
        {QStringLiteral(u"香港九龙"), {{}, {}, {}, QStringLiteral(u"香港九龙")}, QString()},
        // A municipality without a district marker keeps the rest as detail.
        {QStringLiteral(u"天津市和平路1号 "),
         {QStringLiteral(u"天津市"), QStringLiteral(u"天津市"), {}, QStringLiteral(u"和平路1号")},
         QStringLiteral(u"天津市")},
        // The district may sit up to 15 characters in; the lazy match takes the first marker.
        {QStringLiteral(u"上海市浦东新区世纪大道100号"),
         {QStringLiteral(u"上海市"), QStringLiteral(u"上海市"), QStringLiteral(u"浦东新区"),
          QStringLiteral(u"世纪大道100号")},
         QStringLiteral(u"上海市浦东新区")},
        // Only the address around the parts is trimmed; a break before the detail goes too.
        {QStringLiteral(u"  广东省深圳市南山区\n 科技园  "),
         {QStringLiteral(u"广东省"), QStringLiteral(u"深圳市"), QStringLiteral(u"南山区"), QStringLiteral(u"科技园")},
         QStringLiteral(u"广东省深圳市南山区")},
        // A province without a city keeps the rest untrimmed.
        {QStringLiteral(u"江苏省 工业园"), {QStringLiteral(u"江苏省"), {}, {}, QStringLiteral(u" 工业园")},
         QStringLiteral(u"江苏省")},
        // A city without a district marker: the rest as it is.
        {QStringLiteral(u"广东省东莞市长安镇 1号"),
         {QStringLiteral(u"广东省"), QStringLiteral(u"东莞市"), {}, QStringLiteral(u"长安镇 1号")},
         QStringLiteral(u"广东省东莞市")},
        // "." does not cross a line break, so a broken province name is not one.
        {QStringLiteral(u"广东\n省深圳市"), {{}, {}, {}, QStringLiteral(u"广东\n省深圳市")}, QString()},
        {QStringLiteral(u"   "), {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // All four parts are compared even when the split fails, because the text must then
        // survive whole in detail; only an address of blanks yields four empty parts.
        const CnAddressParts parts = AgentProfileSync::_parseCnAddress(c.address);
        EXPECT_EQ(parts.province, c.parts.province);
        EXPECT_EQ(parts.city, c.parts.city);
        EXPECT_EQ(parts.district, c.parts.district);
        EXPECT_EQ(parts.detail, c.parts.detail);
        // The region is built from the actual parts, not the expected ones, so a wrong split shows
        // up here a second time. Detail never belongs to it.
        EXPECT_EQ(AgentProfileSync::_buildRegionText(parts), c.region);
    }
}

TEST(AgentProfileSyncPatch, BuildsContactValuesFromTheAnswer)
{
    // A row pairs an answer with the patch it must give. The answer may hold its sections directly
    // under data or under data.profile, and the rows cover both places, both spellings of the
    // address key and input of the wrong kind.
    struct Case {
        const char *name;
        const char *response;
        const char *patch;
    } cases[] = {
        {"region and detail",
         R"({"data":{"profile":{"company":{"registeredAddress":"北京市朝阳区建国路88号"}}}})",
         R"({"returnCity":"北京市朝阳区","returnAddress":"建国路88号"})"},
        {"no marker: whole address twice", R"({"data":{"company":{"registered_address":" 香港九龙 "}}})",
         R"({"returnCity":"香港九龙","returnAddress":"香港九龙"})"},
        {"municipality without detail: the address is the return address",
         R"({"data":{"company":{"registeredAddress":"北京市朝阳区"}}})",
         R"({"returnCity":"北京市朝阳区","returnAddress":"北京市朝阳区"})"},
        {"blank camel-case address falls back to snake case",
         R"({"data":{"company":{"registeredAddress":"  ","registered_address":"广东省深圳市南山区科技园"}}})",
         R"({"returnCity":"广东省深圳市南山区","returnAddress":"科技园"})"},
        {"profile wins over the data level and numbers become text",
         R"({"data":{"legal_person":{"phone":"old"},"profile":{"legal_person":{"phone":13800138000,"email":" a@b.cn "}}}})",
         R"({"phone":"13800138000","email":"a@b.cn"})"},
        {"blank values are left out", R"({"data":{"legal_person":{"phone":"  ","email":null}}})", R"({})"},
        {"sections of the wrong kind count as empty",
         R"({"data":{"legal_person":["13800138000"],"company":"广东省深圳市南山区科技园","profile":7}})", R"({})"},
        {"data not an object", R"({"data":[{"legal_person":{"phone":"1"}}]})", R"({})"},
        {"not an answer at all", R"("text")", R"({})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unusable input has to give an empty object rather than an exception, as the rows with an
        // array or a bare string show. The write tests rely on this: an empty patch means the
        // contact file is not touched.
        const Json patch = AgentProfileSync::buildAgentDataJsonPatchFromDetailResponse(parseText(c.response));
        EXPECT_EQ(patch.dump(), parseText(c.patch).dump());
    }
}

TEST(AgentProfileSyncLinks, MakesFileLinksAbsoluteAgainstThePreferredBase)
{
    using Opt = std::optional<QString>;
    // The base is optional, and a row without a usable one expects the link merely trimmed and no
    // base_url added. With a usable base, base_url repeats it exactly as given, including its
    // query, even when the entry has no link.
    struct Case {
        const char *name;
        const char *entry;
        Opt base;
        const char *expected;
    } cases[] = {
        {"other host re-addressed, path and query kept",
         R"({"id":1,"url":"http://oss.internal:9000/b/x.png?sig=1#p"})", kBase,
         R"({"id":1,"url":"https://merchant.example.com:8443/b/x.png?sig=1#p","base_url":"https://merchant.example.com:8443"})"},
        {"url_path wins and gains a leading slash", R"({"url":"http://other/x","url_path":" files/2.png "})", kBase,
         R"({"url":"https://merchant.example.com:8443/files/2.png","url_path":" files/2.png ","base_url":"https://merchant.example.com:8443"})"},
        {"base query stays when the link has none",
         R"({"url":"/files/a.png"})", QStringLiteral("https://m.example.com/api?tenant=7"),
         R"({"url":"https://m.example.com/files/a.png?tenant=7","base_url":"https://m.example.com/api?tenant=7"})"},
        {"rooted link keeps its own query",
         R"({"url":"/api/account/profile/file?id=4"})", kBase,
         R"({"url":"https://merchant.example.com:8443/api/account/profile/file?id=4","base_url":"https://merchant.example.com:8443"})"},
        {"relative link without slash unchanged", R"({"url":" relative/v.mp4 ","url_path":null})", kBase,
         R"({"url":"relative/v.mp4","url_path":null,"base_url":"https://merchant.example.com:8443"})"},
        {"no link: only base_url", R"({"id":5,"url":""})", kBase,
         R"({"id":5,"url":"","base_url":"https://merchant.example.com:8443"})"},
        {"no base: trimmed link, no base_url", R"({"url":"  http://oss.internal/x.png  ","url_path":"/y"})",
         std::nullopt, R"({"url":"http://oss.internal/x.png","url_path":"/y"})"},
        {"base without scheme is not valid", R"({"url":"/x"})", QStringLiteral("merchant.example.com"),
         R"({"url":"/x"})"},
        {"blank base is not valid", R"({"url":"http://a/x"})", QStringLiteral("   "), R"({"url":"http://a/x"})"},
        {"base with a scheme but no host is not valid", R"({"url":"/x"})", QStringLiteral("mailto:ops@example.com"),
         R"({"url":"/x"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each entry is wrapped in an array of its own, since the function takes the list as a
        // whole.
        Json files = Json::array();
        files.push_back(parseText(c.entry));
        const Json out = AgentProfileSync::_normalizeFilesForAgent(files, c.base);
        // Stops the test here on a wrong size, because the next check reads element 0.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].dump(), parseText(c.expected).dump());
    }

    // Elements that are not objects keep their value and position; only the last one, an object,
    // is rewritten.
    const Json mixed = parseText(R"([1,"x",null,[],{"url":"/a"}])");
    const Json out = AgentProfileSync::_normalizeFilesForAgent(mixed, kBase);
    EXPECT_EQ(out.dump(),
              R"([1,"x",null,[],{"url":"https://merchant.example.com:8443/a","base_url":"https://merchant.example.com:8443"}])");
    // A single object is not treated as a list of one: anything but an array gives an empty array.
    EXPECT_EQ(AgentProfileSync::_normalizeFilesForAgent(parseText(R"({"url":"/a"})"), kBase), Json::array());
}

TEST_F(AgentProfileSyncFiles, WritesBothFilesSealedWithTheDataKey)
{
    // One second of slack on both sides keeps rounding of the clock from failing the test; savedAt
    // must fall between the two bounds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    runTask(AgentProfileSync::writeFromDetailResponse(fixture("detail_response.json"), kBase));

    const Json profile = openWithDataKey(profileFile());
    ASSERT_TRUE(profile.is_object());
    // Exactly savedAt and detail, so an extra key in the document is noticed.
    ASSERT_EQ(profile.size(), 2u);
    // "detail" would come first in alphabetical order, so this also shows that keys keep the order
    // in which they were inserted.
    EXPECT_EQ(profile.begin().key(), "savedAt");
    const QDateTime savedAt =
        QDateTime::fromString(QString::fromStdString(profile.value("savedAt", "")), Qt::ISODateWithMs);
    // Parsing yields UTC only if the text carries the UTC mark; a local time without an offset
    // would fail here even if its digits were plausible.
    EXPECT_EQ(savedAt.timeSpec(), Qt::UTC);
    EXPECT_GE(savedAt, before);
    EXPECT_LE(savedAt, QDateTime::currentDateTimeUtc().addSecs(1));
    // Indented output puts each value on its own line, which makes a difference in this large
    // document easy to find.
    EXPECT_EQ(profile["detail"].dump(2), fixture("expected_detail.json").dump(2));

    EXPECT_EQ(openWithDataKey(dataFile()).dump(), fixture("expected_data.json").dump());
}

TEST_F(AgentProfileSyncFiles, MergesIntoExistingContactFileAndEncryptsIt)
{
    // Written by hand or by an older version: plain JSON with keys the app does not own.
    writeFile(dataFile(), R"({"shopName":"旧店铺","phone":"13900000000","returnCity":"old"})");
    // The answer holds a phone number only, so returnCity must stay "old" rather than be blanked,
    // and shopName must survive although the patch does not know it.
    const Json response = parseText(R"({"code":0,"data":{"profile":{"legal_person":{"phone":"13800138000"}}}})");

    runTask(AgentProfileSync::writeFromDetailResponse(response, kBase));

    // The phone number is replaced in its old position between the two other keys. Reading through
    // openWithDataKey proves that the plain file was sealed on the way.
    EXPECT_EQ(openWithDataKey(dataFile()).dump(),
              parseText(R"({"shopName":"旧店铺","phone":"13800138000","returnCity":"old"})").dump());
}

TEST_F(AgentProfileSyncFiles, ReplacesADamagedContactFileWithThePatch)
{
    // A well-formed envelope under a different 32-byte key: its format is right, but it cannot be
    // opened with the key in use.
    const QByteArray otherKeyEnvelope =
        AgentDataCrypto::sealEnvelope(QByteArray(32, 'k'), QByteArray(R"({"keep":"no"})")).toLatin1();
    // The contents fail at different stages: base64 decoding, an envelope of only three bytes, the
    // wrong key, JSON cut short, JSON that is no object, and binary data. The last one needs its
    // length of 10 spelled out, because the zero byte would otherwise end the text after two
    // bytes.
    const QByteArray damaged[] = {
        "AGENT1:!!!not base64!!!",
        "AGENT1:AAAA",
        otherKeyEnvelope,
        "{\"phone\": ",
        "[1, 2, 3]",
        QByteArray("\xff\xfe\x00garbage", 10),
    };
    const Json response = parseText(R"({"data":{"legal_person":{"email":"new@example.com"}}})");
    for (const QByteArray &content : damaged) {
        SCOPED_TRACE(content.toStdString());
        // Written anew in each round, since the previous round left a readable file behind.
        writeFile(dataFile(), content);
        runTask(AgentProfileSync::writeFromDetailResponse(response, std::nullopt));
        // Nothing of the damaged content is carried over; in particular "keep" from the foreign
        // envelope must not appear.
        EXPECT_EQ(openWithDataKey(dataFile()).dump(), R"({"email":"new@example.com"})");
        EXPECT_TRUE(openWithDataKey(profileFile()).is_object());
    }
}

TEST_F(AgentProfileSyncFiles, LeavesContactFileAloneWithoutContactValues)
{
    // A name is not among the contact values and the company is empty, so the patch built from
    // this answer has no entries.
    const Json bare = parseText(R"({"code":0,"data":{"profile":{"legal_person":{"name":"张三"},"company":{}}}})");

    runTask(AgentProfileSync::writeFromDetailResponse(bare, kBase));
    EXPECT_TRUE(QFileInfo::exists(profileFile()));
    EXPECT_FALSE(QFileInfo::exists(dataFile()));

    // With a contact file already there, an empty patch must not even cause plain text to be
    // sealed, so the raw bytes are compared instead of the decrypted content.
    writeFile(dataFile(), "{\"phone\":\"kept\"}");
    runTask(AgentProfileSync::writeFromDetailResponse(bare, kBase));
    EXPECT_EQ(readAll(dataFile()), QByteArray("{\"phone\":\"kept\"}"));
}

TEST_F(AgentProfileSyncFiles, MergesAFileListIntoTheProfile)
{
    runTask(AgentProfileSync::writeFromDetailResponse(fixture("detail_response.json"), kBase));
    // Taken as the reference, so that the merge is judged by what it changes and not by the whole
    // document again.
    const Json before = openWithDataKey(profileFile());

    const Json files = parseText(R"([{"id":9,"url":"http://oss.internal/new.pdf"}])");
    runTask(AgentProfileSync::mergeFilesFromList(files, QStringLiteral("http://127.0.0.1:5000")));

    const Json after = openWithDataKey(profileFile());
    // The list takes the place of data.files instead of being appended to it, and everything else
    // in detail must stay equal. The new link is moved to the base given to this call, not the one
    // used for the first write.
    Json expected = before["detail"];
    expected["data"]["files"] =
        parseText(R"([{"id":9,"url":"http://127.0.0.1:5000/new.pdf","base_url":"http://127.0.0.1:5000"}])");
    EXPECT_EQ(after["detail"].dump(), expected.dump());
    // Both times are text in the same UTC format, so comparing them as strings orders them by
    // time. Equality is allowed because both writes may fall into one millisecond.
    EXPECT_GE(QString::fromStdString(after["savedAt"]), QString::fromStdString(before["savedAt"]));
}

TEST_F(AgentProfileSyncFiles, MergeWithoutAProfileStartsAnEmptyAnswer)
{
    // No profile was written before, so the merge has to build the surrounding answer itself.
    // Without a base the link stays relative and gains no base_url.
    runTask(AgentProfileSync::mergeFilesFromList(parseText(R"([{"url":"/a.png"}])"), std::nullopt));

    const Json doc = openWithDataKey(profileFile());
    EXPECT_EQ(doc["detail"].dump(), parseText(R"({"code":0,"msg":"成功","data":{"files":[{"url":"/a.png"}]}})").dump());
    EXPECT_FALSE(QFileInfo::exists(dataFile()));
}

TEST_F(AgentProfileSyncFiles, MergeLeavesAnUnreadableProfileUntouched)
{
    // Rewriting it would throw away the merchant's profile for the sake of a file list.
    const QByteArray foreign =
        AgentDataCrypto::sealEnvelope(QByteArray(32, 'z'), QByteArray(R"({"detail":{}})")).toLatin1() + '\n';
    // The trailing newline makes this look like a file the sync wrote itself, leaving the key as
    // the obstacle.
    writeFile(profileFile(), foreign);

    runTask(AgentProfileSync::mergeFilesFromList(parseText(R"([{"url":"/a.png"}])"), kBase));

    // Compared byte by byte, since the test's own key cannot open the file. This is the opposite
    // of the contact file, which is replaced when it cannot be read.
    EXPECT_EQ(readAll(profileFile()), foreign);
}

TEST_F(AgentProfileSyncFiles, NeverThrows)
{
    // A null value, an array, a null data section and files that are no list, each combined with a
    // base that is not a usable address.
    const Json odd[] = {Json(), parseText("[1,2]"), parseText(R"({"data":null})"), parseText(R"({"data":{"files":{}}})")};
    for (const Json &response : odd) {
        SCOPED_TRACE(response.dump());
        EXPECT_NO_THROW(runTask(AgentProfileSync::writeFromDetailResponse(response, QStringLiteral("::bad::"))));
    }

    // A data folder that cannot be created: a regular file sits where a folder should be.
    writeFile(QDir(m_root.path()).filePath(QStringLiteral("blocked")), "file");
    // The override from SetUp is replaced within the test; TearDown clears this one too.
    AgentProfileSync::setDataFolderForTests(QDir(m_root.path()).filePath(QStringLiteral("blocked/src/data")));
    EXPECT_NO_THROW(runTask(AgentProfileSync::writeFromDetailResponse(fixture("detail_response.json"), kBase)));
    EXPECT_NO_THROW(runTask(AgentProfileSync::mergeFilesFromList(Json::array(), kBase)));
    // Not throwing is not enough: the failed write must leave no profile at the blocked place
    // either.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_root.path()).filePath(QStringLiteral("blocked/src/data/Profile.json"))));
}

TEST(AgentProfileSyncLocation, UsesTheFirstCandidateWithAPackageManifest)
{
    // A plain TEST without the fixture, because a data folder override would hide the search that
    // is being checked here.
    QTemporaryDir root;
    const QDir top(beyondAgentWalk(root.path()));
    top.mkpath(QStringLiteral("bin"));
    top.mkpath(QStringLiteral("cwd"));
    ScopedCwd cwd(top.filePath(QStringLiteral("cwd")));
    // Both bin and cwd are direct children of top, so an agent folder in top is a sibling of each.
    // The steps below add files one by one, and each moves the expected result to another
    // candidate.
    AppInstallPaths::setExecutableDirectoryOverride(top.filePath(QStringLiteral("bin")));
    const auto clean = [](const QString &p) { return QDir::cleanPath(p); };

    // Nothing installed: beside the executable.
    EXPECT_EQ(clean(AgentProfileSync::_defaultFile()), clean(top.filePath(QStringLiteral("bin/agent/src/data/Profile.json"))));

    // An agent root without package.json does not count here; the next candidate with one does.
    writeFile(top.filePath(QStringLiteral("bin/agent/src/index.js")), "");
    writeFile(top.filePath(QStringLiteral("agent/package.json")), "{}");
    EXPECT_EQ(clean(AgentProfileSync::_defaultFile()), clean(top.filePath(QStringLiteral("agent/src/data/Profile.json"))));

    // Now both candidates have a manifest, and the one beside the executable comes first.
    writeFile(top.filePath(QStringLiteral("bin/agent/package.json")), "{}");
    EXPECT_EQ(clean(AgentProfileSync::_defaultFile()), clean(top.filePath(QStringLiteral("bin/agent/src/data/Profile.json"))));

    // The override beats the search even though installed candidates exist, and it names the data
    // folder itself, so nothing like agent/src/data is added.
    AgentProfileSync::setDataFolderForTests(top.filePath(QStringLiteral("override")));
    EXPECT_EQ(clean(AgentProfileSync::_defaultFile()), clean(top.filePath(QStringLiteral("override/Profile.json"))));
    // Both overrides belong to the process and no fixture clears them here, so they have to be
    // taken back by hand; no check above ends the test early.
    AgentProfileSync::setDataFolderForTests(std::nullopt);
    AppInstallPaths::setExecutableDirectoryOverride(QString());
}
