// The dashboard's reading of status records and what it hands the workbench: groups, logos,
// binding state, flags, times, contact phones, the binding flow and the open-account options.

#include "pages/main_page/dashboard_rules.h"
#include "pages/main_page/platform_auth_rules.h"
#include "services/store_opening_launch_config.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace platform_auth;

namespace {

PlatformStatusModel record(const char *platform, const char *status = "success", Json shop = nullptr, Json auth = nullptr)
{
    PlatformStatusModel r{QString::fromUtf8(platform), QString::fromUtf8(status), std::nullopt, std::nullopt};
    if (!shop.is_null())
        r.shopInfo = shop;
    if (!auth.is_null())
        r.authInfo = auth;
    return r;
}

PlatformAuthDisplayRow row(PlatformStatusModel r) { return PlatformAuthDisplayRow{std::move(r)}; }

QStringList keysOf(const QList<PlatformAuthGroup> &groups)
{
    QStringList keys;
    for (const PlatformAuthGroup &g : groups)
        keys << g.key;
    return keys;
}

} // namespace

TEST(PlatformAuthRules, GroupsKeepTheThreePlatformsFirstAndHideShein)
{
    const QList<PlatformAuthGroup> empty = _platformAuthGroupsOrdered({});
    EXPECT_EQ(keysOf(empty), (QStringList{"TikTok", "Shopee", "Lazada"}));
    for (const PlatformAuthGroup &g : empty) {
        ASSERT_EQ(g.rows.size(), 1);
        EXPECT_EQ(g.rows[0].record.status, QStringLiteral("pending"));
        EXPECT_EQ(g.rows[0].record.platform, g.key);
    }

    const QList<PlatformAuthGroup> groups = _platformAuthGroupsOrdered(
        {record("Shopee MY"), record("shopee"), record("SHEIN "), record("希音跨境"), record("Lazada PH"), record("lazada"),
         record("Amazon")});
    EXPECT_EQ(keysOf(groups), (QStringList{"TikTok", "Shopee", "Lazada", "Shopee MY", "Lazada PH", "Amazon"}));
    EXPECT_EQ(groups[1].rows[0].record.platform, QStringLiteral("shopee"));
}

TEST(PlatformAuthRules, LogosFollowTheGroupName)
{
    const struct {
        const char *key;
        const char *asset;
        QRgb color;
    } cases[] = {{"TikTok", "tiktok.svg", 0xFF000000},       {"抖店全球", "tiktok.svg", 0xFF000000},
                 {" TTS ", "tiktok.svg", 0xFF000000},         {"Shopee MY", "shopee.svg", 0xFFEE4D2D},
                 {"虾皮", "shopee.svg", 0xFFEE4D2D},          {"lazada", "lazada.png", 0xFF5F259F},
                 {"Lazada PH", "", QColor(Qt::gray).rgba()}, {"Temu", "temu.svg", 0xFFFF6F00},
                 {"eBay", "ebay.svg", 0xFF0064D2},           {"Walmart", "", QColor(Qt::gray).rgba()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const PlatformInfo info = _getPlatformInfo(QString::fromUtf8(c.key));
        EXPECT_EQ(info.logoAsset.section(u'/', -1), QString::fromLatin1(c.asset));
        EXPECT_EQ(info.color.rgba(), c.color);
    }
}

TEST(PlatformAuthRules, TargetRowPrefersAnAuthorisedShop)
{
    const QList<PlatformAuthDisplayRow> rows{row(record("TikTok", "pending")), row(record("TikTok", "SUCCESS", {{"shop_id", "9"}}))};
    EXPECT_EQ(shopId(_primaryAuthTargetRow(rows)), QStringLiteral("9"));
    EXPECT_EQ(_primaryAuthTargetRow({rows[0]}).record.status, QStringLiteral("pending"));
}

TEST(PlatformAuthRules, BindingStatusTakesTheFirstRuleThatDecides)
{
    const struct {
        const char *name;
        Json shop;
        Json auth;
        bool locallyBound;
        const char *expected;
    } cases[] = {
        {"locally bound wins", {{"lianlian_bind_status_text", "绑定失败"}}, nullptr, true, "已绑定"},
        {"a text is taken as it stands, over a flag", {{"lianlian_bind_status_text", " 审核中 "}, {"lianlian_bound", true}}, nullptr, false, "审核中"},
        {"status words", {{"payout_bind_status", "Linked"}}, nullptr, false, "已绑定"},
        {"processing", {{"lianlian_status", "PENDING"}}, nullptr, false, "绑定中"},
        {"failure", {{"collection_bind_status", "error"}}, nullptr, false, "绑定失败"},
        {"unknown status falls through to flags", {{"lianlian_status", "weird"}, {"wallet_bound", "TRUE "}}, nullptr, false, "已绑定"},
        {"auth flag", {{"x", 1}}, {{"payout_bound", 1}}, false, "已绑定"},
        {"nothing", {{"lianlian_bound", "2"}}, nullptr, false, "未绑定"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PlatformAuthDisplayRow r = row(record("TikTok", "success", c.shop, c.auth));
        const QSet<QString> bound = c.locallyBound ? QSet<QString>{localBindingKey(r)} : QSet<QString>{};
        EXPECT_EQ(_getLianlianBindingStatus(r, bound), QString::fromUtf8(c.expected));
    }
}

TEST(PlatformAuthRules, ALocalBindingMarksOnlyItsOwnShop)
{
    const PlatformAuthDisplayRow first = row(record("Shopee", "success", {{"shop_id", "1"}, {"shop_name", "一店"}}));
    const PlatformAuthDisplayRow second = row(record("Shopee", "success", {{"shop_id", "2"}, {"shop_name", "二店"}}));
    const QSet<QString> bound{localBindingKey(first)};
    EXPECT_EQ(_getLianlianBindingStatus(first, bound), QStringLiteral("已绑定"));
    EXPECT_EQ(_getLianlianBindingStatus(second, bound), QStringLiteral("未绑定"));
}

TEST(PlatformAuthRules, FlagsSkipUndecidedValues)
{
    const struct {
        Json map;
        bool expected;
    } cases[] = {{{{"a", "TRUE "}}, true},        {{{"a", "2"}, {"b", "yes"}}, true}, {{{"a", nullptr}, {"b", "unbound"}}, false},
                 {{{"a", false}, {"b", true}}, false}, {{{"a", 0}, {"b", true}}, false}, {{{"c", true}}, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map.dump());
        EXPECT_EQ(_readShopBool(c.map, {"a", "b"}), c.expected);
    }
    EXPECT_FALSE(_readShopBool(std::nullopt, {"a"}));
}

TEST(PlatformAuthRules, TimesAreSecondsMillisecondsOrRawText)
{
    const QString expected = QDateTime::fromSecsSinceEpoch(1700000000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(_formatEpochOrRaw(QStringLiteral("1700000000")), expected);
    EXPECT_EQ(_formatEpochOrRaw(QStringLiteral("1700000000000")), expected);
    EXPECT_EQ(_formatEpochOrRaw(QStringLiteral(" 2024/01/02 ")), QStringLiteral("2024/01/02"));
    EXPECT_EQ(_formatEpochOrRaw(QStringLiteral("  ")), QStringLiteral("-"));
    EXPECT_EQ(_formatEpochOrRaw(QStringLiteral("-")), QStringLiteral("-"));
}

TEST(PlatformAuthRules, ShopStripAndContactPhone)
{
    const PlatformAuthDisplayRow r = row(record(
        "Shopee", "success",
        {{"region", "MY"}, {"country", "MY"}, {"site_name", "马来西亚站"}, {"shop_id", 123}, {"shop_name", "小店"}, {"auth_time", "-"}},
        {{"contact_phone", "13500000000"}}));
    EXPECT_EQ(r.siteSubtitle(), QStringLiteral("MY · 马来西亚站"));
    EXPECT_EQ(r.displayTitleLine(), QStringLiteral("Shopee · MY · 马来西亚站"));
    EXPECT_EQ(r.record.storageRowKey(), QStringLiteral("shopee|123|my|my"));
    EXPECT_EQ(_resolveShopContactPhone(r, {}, QStringLiteral("13800138000")), QStringLiteral("13500000000"));
    QHash<QString, QString> overrides{{_shopContactPhoneKey(r), QStringLiteral(" +86 139-0000 ")}};
    EXPECT_EQ(_shopContactPhoneKey(r), QStringLiteral("shopee|||123|小店"));
    EXPECT_EQ(_resolveShopContactPhone(r, overrides, std::nullopt), QStringLiteral("+86 139-0000"));
    EXPECT_EQ(shopStripDetails(r, QStringLiteral("139")), QStringLiteral("MY · 马来西亚站  ·  ID 123  ·  联系人 139"));
    EXPECT_EQ(_resolveShopContactPhone(row(record("TikTok")), {}, QStringLiteral(" 13800138000 ")), QStringLiteral("13800138000"));
}

TEST(PlatformAuthRules, ContactPhoneInput)
{
    const struct {
        const char *typed;
        const char *error;
    } cases[] = {{"", "请输入联系人手机号"},         {"   ", "请输入联系人手机号"},   {"12345", "手机号格式不正确"},
                 {"+86 138-0013 8000", ""},          {"(010) 1234567", ""},       {"138abc00138", "手机号格式不正确"},
                 {"------", "手机号格式不正确"},      {"123456789012345678901", "手机号格式不正确"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(contactPhoneError(QString::fromUtf8(c.typed)), QString::fromUtf8(c.error));
    }
}

TEST(DashboardRules, BindingFlowByPlatformThenHints)
{
    const struct {
        const char *platform;
        Json shop;
        dashboard_rules::LianlianBindingFlow flow;
    } cases[] = {{"Shopee", nullptr, dashboard_rules::LianlianBindingFlow::shopee},
                 {"Lazada", nullptr, dashboard_rules::LianlianBindingFlow::openacct},
                 {"TikTok", nullptr, dashboard_rules::LianlianBindingFlow::tiktok},
                 {"Other", {{"marketplace", "Shopee SG"}}, dashboard_rules::LianlianBindingFlow::shopee},
                 {"Other", {{"channel", "Walmart US"}}, dashboard_rules::LianlianBindingFlow::openacct},
                 {"lianlian", nullptr, dashboard_rules::LianlianBindingFlow::openacct},
                 {"Other", nullptr, dashboard_rules::LianlianBindingFlow::tiktok}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(dashboard_rules::bindingFlowFor(row(record(c.platform, "success", c.shop))), c.flow);
    }
}

TEST(DashboardRules, OpenAccountOptionsKeepTheirOrderAndLeaveOutBlanks)
{
    DashboardMaterials m;
    m.legalPerson = LegalPersonModel{QStringLiteral(" 张三 "), QStringLiteral("110101199003071234"), std::nullopt,
                                     QStringLiteral("13800138000"), QString(), std::nullopt};
    m.company = CompanyModel{};
    m.company->companyName = QStringLiteral("示例公司");
    UploadFileModel licence;
    licence.fileType = QStringLiteral(" 营业执照 ");
    licence.path = QStringLiteral(" http://x/1 ");
    UploadFileModel emblem;
    emblem.fileType = QStringLiteral("身份证国徽面");
    emblem.path = QStringLiteral("http://x/2");
    m.files = {licence, emblem};
    m.openacctProfile = Json{{"qualification", {{"legal_doc_type", "ID"}}}};
    dashboard_rules::OpenacctOptionInputs inputs{QString(), std::nullopt, {QStringLiteral("https://ll/signin"), QString()}};
    inputs.merchantApiBaseUrl = QStringLiteral(" https://merchant.example ");
    inputs.merchantToken = QStringLiteral("tok");

    const Json withRow = dashboard_rules::_buildOpenacctAgentOptions(
        m, inputs, row(record("Lazada", "success", {{"region", "PH"}, {"shop_name", " "}, {"id", 7}})), QStringLiteral(" LOGIN "));
    QStringList keys;
    for (auto it = withRow.begin(); it != withRow.end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, (QStringList{"txnSeqno", "userId", "regPhone", "bindPlatform", "bindSiteLabel", "bindShopId",
                                 "businessLicenseUrl", "idCardEmblemUrl", "legalPersonName", "companyName", "legalDocType",
                                 "legalIdCard", "legalPhone", "entryMode", "passwordPageUrl", "merchantApiBaseUrl",
                                 "merchantToken"}));
    // The files are the backend's: the agent gets what it needs to fetch them.
    EXPECT_EQ(withRow["merchantApiBaseUrl"], "https://merchant.example");
    EXPECT_EQ(withRow["merchantToken"], "tok");
    EXPECT_EQ(json_read::text(withRow, "businessLicenseUrl"), QStringLiteral("http://x/1"));
    EXPECT_EQ(withRow["legalPersonName"], "张三");
    EXPECT_EQ(withRow["txnSeqno"], "");
    EXPECT_EQ(withRow["userId"], "13800138000");
    EXPECT_EQ(withRow["entryMode"], "login");

    // "signup" without a configured page, and any other mode, leave the page out.
    EXPECT_FALSE(dashboard_rules::_buildOpenacctAgentOptions(m, inputs, std::nullopt, QStringLiteral("signup")).contains("passwordPageUrl"));
    EXPECT_FALSE(dashboard_rules::_buildOpenacctAgentOptions(m, inputs, std::nullopt, QStringLiteral("other")).contains("entryMode"));
}

TEST(DashboardRules, TikTokBindingUsesTheSavedPasswordFirst)
{
    DashboardMaterials m;
    m.legalPerson = LegalPersonModel{};
    m.legalPerson->email = QStringLiteral("owner@example.com");
    const PlatformAuthDisplayRow r = row(record("TikTok", "pending"));
    const dashboard_rules::OpenacctOptionInputs inputs{QStringLiteral("OPEN1"), QStringLiteral("u"), {}};
    const Json derived = dashboard_rules::_buildTikTokLianlianBindingAgentOptions(m, inputs, r, QStringLiteral("13800138000"), QString());
    EXPECT_EQ(json_read::text(derived, "registrationPassword"),
              _buildTikTokDeterministicPassword(QStringLiteral("owner@example.com"), QStringLiteral("13800138000")));
    const Json saved = dashboard_rules::_buildTikTokLianlianBindingAgentOptions(m, inputs, r, QStringLiteral("13800138000"), QStringLiteral(" mine "));
    EXPECT_EQ(json_read::text(saved, "registrationPassword"), QStringLiteral("mine"));
    // Always derived, even without an e-mail or phone.
    EXPECT_FALSE(json_read::text(dashboard_rules::_buildTikTokLianlianBindingAgentOptions(DashboardMaterials{}, inputs, r, QString(), QString()),
                                 "registrationPassword")
                     .isEmpty());
}

TEST(DashboardRules, AccountPasswordByPlatform)
{
    const auto saved = [](const QString &key) -> std::optional<QString> {
        return key == QLatin1String("lazada") ? std::optional<QString>(QStringLiteral(" Lz ")) : std::nullopt;
    };
    const QString email = QStringLiteral("a@b.co");
    const QString phone = QStringLiteral("13800138000");
    EXPECT_EQ(dashboard_rules::_resolveAccountInfoPassword(row(record("Lazada")), email, phone, saved), QStringLiteral("Lz"));
    EXPECT_EQ(dashboard_rules::_resolveAccountInfoPassword(row(record("TikTok")), email, phone, saved),
              _buildTikTokDeterministicPassword(email, phone));
    EXPECT_EQ(dashboard_rules::_resolveAccountInfoPassword(row(record("TikTok")), QString(), phone, saved), QString());
    // Shopee's registration never uses a default: nothing to show until one is saved.
    EXPECT_EQ(dashboard_rules::_resolveAccountInfoPassword(row(record("Shopee")), email, phone, saved), QString());
    EXPECT_EQ(dashboard_rules::_resolveAccountInfoPassword(row(record("Temu")), email, phone, saved), QString());
}

TEST(DashboardRules, TransactionNumberIsOpenAndTheLocalTime)
{
    const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5, 67));
    EXPECT_EQ(dashboard_rules::newOpenacctTxnSeqno(at), QStringLiteral("OPEN20260102030405067"));
}
