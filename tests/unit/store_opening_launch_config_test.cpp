/*
 * Checks how a store-opening request becomes a window title and a set of launch options, and how a
 * registration password is derived when none was saved. The platform name selects the flow, and
 * the rest of the input fills its options. The fixture runs in an empty working folder and resets
 * the cached settings, so the built-in values apply until a test writes config.ini there and
 * resets again. The config tests show that a malformed setting is passed over for its default
 * while the other settings in the file still count.
 */
#include "services/store_opening_launch_config.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The address expected with the built-in host. It is spliced into the expected JSON below and must
// come back unchanged when a configured host is refused.
const char *kEntryUrl = "https://sellercenter.lazada.com.my/apps/register/registration"
                        "?lazMall=0&basedCountry=CN&utm_source=cnwebSC2409&utm_campaign=";

// Fills the fields but leaves the saved passwords to the test. The two phone numbers end
// differently, 8000 and 9000, so a derived password shows which of them was used.
StoreOpeningLaunchInput fullInput(const QString &platform)
{
    StoreOpeningLaunchInput in;
    in.platform = platform;
    in.merchantApiBaseUrl = QStringLiteral("https://merchant.example.com");
    in.merchantToken = QStringLiteral("tok-123");
    in.contactName = QStringLiteral(u"张三");
    in.contactPhone = QStringLiteral("13800138000");
    in.companyEmail = QStringLiteral("corp@example.com");
    in.tiktokEntityType = QStringLiteral(u" 个体工商户 ");
    in.tiktokRegistrationEmail = QStringLiteral("tt@example.com");
    in.tiktokRegistrationPhone = QStringLiteral("13900139000");
    return in;
}

// Each test starts from the built-in settings, read from a folder without config.ini.
class StoreOpeningLaunch : public ::testing::Test {
protected:
    // Reset before and after, so neither an earlier test's config.ini nor this one's carries over
    // through the cached settings.
    void SetUp() override { StoreOpeningSettings::resetForTests(); }
    void TearDown() override { StoreOpeningSettings::resetForTests(); }

    QTemporaryDir m_cwdDir;
    // Must stay below m_cwdDir, which has to exist before its path is used here.
    ScopedCwd m_cwd{m_cwdDir.path()};
};

} // namespace

TEST(StoreOpeningPlatforms, RecognisesDisplayNames)
{
    // The three checks are independent, so "TikTok & Shopee" satisfies two of them. Which flow
    // such a name gets is decided by the order in which the builder asks.
    struct Case {
        const char *name;
        bool tiktok;
        bool shopee;
        bool lazada;
    } cases[] = {
        {"  TikTok Shop  ", true, false, false},
        {"抖店跨境", true, false, false},
        {"TikTok Global Selling", true, false, false},
        {"GLOBALSELLING", true, false, false},
        {"Shopee 虾皮", false, true, false},
        {"虾皮", false, true, false},
        {"LAZADA Malaysia", false, false, true},
        {"TikTok & Shopee", true, true, false},
        {"Temu", false, false, false},
        {"   ", false, false, false},
        {"", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(_isTikTokPlatformForOnboarding(name), c.tiktok);
        EXPECT_EQ(_isShopeePlatformForStoreOpening(name), c.shopee);
        EXPECT_EQ(_isLazadaPlatformForOnboarding(name), c.lazada);
    }
}

TEST_F(StoreOpeningLaunch, BuildsEachFlowsOptionsInOrder)
{
    struct Case {
        const char *name;
        StoreOpeningLaunchInput input;
        QString title;
        // Holds exactly the options expected. One that has no value must be missing, not present
        // and empty.
        Json options;
    } cases[] = {
        {"tiktok, saved password wins", [] {
             // A saved password is trimmed and used in place of a derived one, and the Shopee
             // password must not leak into the TikTok flow.
             auto in = fullInput(QStringLiteral("  TikTok Shop "));
             in.savedTikTokPassword = QStringLiteral(" Saved#1 ");
             in.savedShopeePassword = QStringLiteral("not-this");
             return in;
         }(),
         QStringLiteral(u"TikTok 一键开店"),
         Json::parse(R"({"merchantApiBaseUrl":"https://merchant.example.com","merchantToken":"tok-123",
             "contactName":"张三","contactPhone":"13800138000","companyEmail":"corp@example.com",
             "contactPosition":"法人","businessExperience":"无经验","flow":"shop_onboarding",
             "profileId":"sg_cross_border_company","market":"Singapore","storeMode":"cross_border",
             "entityType":"个体工商户","registrationEmail":"tt@example.com","registrationPhone":"13900139000",
             "registrationPassword":"Saved#1"})")},
        {"tiktok before shopee, derived password from the registration values", [] {
             // The blank saved password counts as none, so one is derived: "Tkshop!", then "tt"
             // filled up to "tt8888", then "_" and the last four digits, 9000. The entity type is
             // not one the flow accepts and becomes the default, while the padded one in the case
             // above is only trimmed.
             auto in = fullInput(QStringLiteral("TikTok / Shopee"));
             in.savedTikTokPassword = QStringLiteral("   ");
             in.tiktokEntityType = QStringLiteral(u"个体");
             return in;
         }(),
         QStringLiteral(u"TikTok 一键开店"),
         Json::parse(R"({"merchantApiBaseUrl":"https://merchant.example.com","merchantToken":"tok-123",
             "contactName":"张三","contactPhone":"13800138000","companyEmail":"corp@example.com",
             "contactPosition":"法人","businessExperience":"无经验","flow":"shop_onboarding",
             "profileId":"sg_cross_border_company","market":"Singapore","storeMode":"cross_border",
             "entityType":"企业","registrationEmail":"tt@example.com","registrationPhone":"13900139000",
             "registrationPassword":"Tkshop!tt8888_9000"})")},
        {"tiktok without a registration phone has no password", [] {
             // The derivation itself would give a password for an empty phone, as
             // DerivesTikTokPasswords shows, so it is the builder that leaves the option out.
             StoreOpeningLaunchInput in;
             in.platform = QStringLiteral(u"抖店");
             in.tiktokRegistrationEmail = QStringLiteral("tt@example.com");
             return in;
         }(),
         QStringLiteral(u"TikTok 一键开店"),
         Json::parse(R"({"contactPosition":"法人","businessExperience":"无经验","flow":"shop_onboarding",
             "profileId":"sg_cross_border_company","market":"Singapore","storeMode":"cross_border",
             "entityType":"企业","registrationEmail":"tt@example.com"})")},
        {"shopee never carries flow or registration contacts", [] {
             // The title is made from the trimmed platform name, while the TikTok and Lazada
             // titles are fixed.
             auto in = fullInput(QStringLiteral(" Shopee 虾皮 "));
             in.savedShopeePassword = QStringLiteral(" Shp@2024 ");
             return in;
         }(),
         QStringLiteral(u"Shopee 虾皮 开店工作台"),
         Json::parse(R"({"merchantApiBaseUrl":"https://merchant.example.com","merchantToken":"tok-123",
             "contactName":"张三","contactPhone":"13800138000","companyEmail":"corp@example.com",
             "contactPosition":"法人","businessExperience":"无经验","registrationPassword":"Shp@2024"})")},
        {"shopee has no derived password", fullInput(QStringLiteral("shopee")), QStringLiteral(u"shopee 开店工作台"),
         Json::parse(R"({"merchantApiBaseUrl":"https://merchant.example.com","merchantToken":"tok-123",
             "contactName":"张三","contactPhone":"13800138000","companyEmail":"corp@example.com",
             "contactPosition":"法人","businessExperience":"无经验"})")},
        {"lazada derives from the company e-mail and contact phone", fullInput(QStringLiteral("LAZADA")),
         QStringLiteral(u"Lazada 一键开店"),
         Json::parse(std::string(R"({"merchantApiBaseUrl":"https://merchant.example.com","merchantToken":"tok-123",
             "contactName":"张三","contactPhone":"13800138000","companyEmail":"corp@example.com",
             "contactPosition":"法人","businessExperience":"无经验","flow":"lazada_shop_onboarding","entryUrl":")")
                     + kEntryUrl + R"(","sellerType":"corporate","basedCountry":"CN",
             "registrationEmail":"corp@example.com","registrationPhone":"13800138000",
             "registrationPassword":"Lzdreg#corp88_8000"})")},
        {"lazada without a phone: no password, no empty options", [] {
             // The company e-mail doubles as the registration e-mail. With no contact phone there
             // is neither a registration phone nor a password, and the blank saved one does not
             // count.
             StoreOpeningLaunchInput in;
             in.platform = QStringLiteral("Lazada");
             in.companyEmail = QStringLiteral("corp@example.com");
             in.savedLazadaPassword = QStringLiteral("  ");
             return in;
         }(),
         QStringLiteral(u"Lazada 一键开店"),
         Json::parse(std::string(R"({"companyEmail":"corp@example.com","contactPosition":"法人",
             "businessExperience":"无经验","flow":"lazada_shop_onboarding","entryUrl":")")
                     + kEntryUrl + R"(","sellerType":"corporate","basedCountry":"CN",
             "registrationEmail":"corp@example.com"})")},
        {"other platform opens the test flow", [] {
             // An unknown platform still gets a configuration. Its switch is the text "true" and
             // not a boolean, as the loop at the end requires of option values.
             StoreOpeningLaunchInput in;
             in.platform = QStringLiteral(" Temu ");
             in.merchantToken = QStringLiteral("tok");
             return in;
         }(),
         QStringLiteral(u"Temu 开店测试模式"),
         Json::parse(R"({"merchantToken":"tok","contactPosition":"法人","businessExperience":"无经验",
             "flow":"shop_onboarding_test","disableAutoSessionStart":"true"})")},
        {"blank platform keeps its name in the title", [] {
             // The three leading spaces in the title are the two of the name plus the separator. A
             // name with text in it, such as " Temu ", is trimmed.
             StoreOpeningLaunchInput in;
             in.platform = QStringLiteral("  ");
             return in;
         }(),
         QStringLiteral(u"   开店测试模式"),
         Json::parse(R"({"contactPosition":"法人","businessExperience":"无经验",
             "flow":"shop_onboarding_test","disableAutoSessionStart":"true"})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StoreOpeningLaunchConfig config = buildStoreOpeningLaunchConfig(c.input);
        EXPECT_EQ(config.title, c.title);
        // Comparing the text rather than the values makes the order in which the keys are written
        // count too, and a mismatch easy to read.
        EXPECT_EQ(config.options.dump(2), c.options.dump(2));
        for (const auto &item : config.options.items())
            EXPECT_TRUE(item.value().is_string() && !item.value().get<std::string>().empty()) << item.key();
    }
}

TEST_F(StoreOpeningLaunch, DerivesLazadaPasswords)
{
    // The part before "@" is lowercased, stripped to ASCII letters and digits, cut to six
    // characters and filled up at the end with 8. The phone gives its last four digits, filled up
    // at the front. So "John.Doe" becomes "johndo" and 138-0013-8000 gives 8000, while "ab" and
    // 123 give "ab8888" and 8123.
    struct Case {
        const char *email;
        const char *phone;
        const char *password;
    } cases[] = {
        {"John.Doe@Example.com", "138-0013-8000", "Lzdreg#johndo_8000"},
        {"  ab@x.com ", "123", "Lzdreg#ab8888_8123"},
        {"@x.com", "", "Lzdreg#seller_8888"},          // empty local part: the default word
        {"", "13800138000", "Lzdreg#seller_8000"},
        {"张三.-@x.com", "13800138000", "Lzdreg#888888_8000"}, // filtered to nothing: filler, not the word
        {"A_B+C@x", "+86 138 0013 8000", "Lzdreg#abc888_8000"},
        {"noatsign", "1", "Lzdreg#noatsi_8881"},
        {"a1b2c3d4@x", "１２３４", "Lzdreg#a1b2c3_8888"}, // full-width digits are not digits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        const QString password =
            buildLazadaDeterministicPassword(QString::fromUtf8(c.email), QString::fromUtf8(c.phone));
        EXPECT_EQ(password, QString::fromUtf8(c.password));
        // The length is the same whatever the input: 7 for the prefix, 6 for the word, 1 for the
        // separator and 4 for the digits.
        EXPECT_EQ(password.size(), 18);
    }
}

TEST_F(StoreOpeningLaunch, DerivesTikTokPasswords)
{
    // Unlike the Lazada rule, this one keeps dots and non-ASCII letters, so "John.Doe" gives
    // "john.d". The cut is at the first "@" unless that is the first character: "a@b@c" gives
    // "a88888", but "@shop.com" gives "@shop.".
    struct Case {
        const char *email;
        const char *phone;
        const char *password;
    } cases[] = {
        {"John.Doe@Example.com", "13800138000", "Tkshop!john.d_8000"},
        {"@shop.com", "12", "Tkshop!@shop._8812"}, // a leading "@" stays
        {" AB@x ", "", "Tkshop!ab8888_8888"},
        {"张三@x.com", "1-3-8", "Tkshop!张三8888_8138"},
        {"a@b@c", "12345", "Tkshop!a88888_2345"},
        // Six characters, not six UTF-16 units: the cut never splits a character in two.
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
         "\xF0\x9F\x98\x80@x",
         "1234",
         "Tkshop!\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80_1234"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        // There is no fixed length to check here: each emoji takes two UTF-16 units, so the last
        // case is longer as a QString than the others.
        EXPECT_EQ(_buildTikTokDeterministicPassword(QString::fromUtf8(c.email), QString::fromUtf8(c.phone)),
                  QString::fromUtf8(c.password));
    }
}

TEST_F(StoreOpeningLaunch, ReadsHostAndPasswordPiecesFromConfig)
{
    // Mixes good and malformed values to show that each is judged by itself: the host with its
    // port, the Lazada prefix and the filler are taken, the other three are not.
    writeFile(QDir(m_cwdDir.path()).filePath(QStringLiteral("config.ini")),
              "lazadaEntryHost = sellercenter.test:8443\n"
              "lazadaPasswordPrefix = Abcdef$\n"
              "tiktokPasswordPrefix = Abc1ef$\n" // a digit: wrong shape, default kept
              "derivedPasswordSeparator = ab\n"  // not one symbol: default kept
              "derivedPasswordFiller = 0\n"
              "lazadaPasswordDefaultWord = Vendor\n"); // upper case: default kept
    // SetUp's reset came before the file was written; this one makes the settings be read again.
    StoreOpeningSettings::resetForTests();

    EXPECT_EQ(lazadaRegistrationEntryUrl(),
              QStringLiteral("https://sellercenter.test:8443/apps/register/registration"
                             "?lazMall=0&basedCountry=CN&utm_source=cnwebSC2409&utm_campaign="));
    // An empty local part gives the default word, still "seller" because "Vendor" was refused. The
    // new filler turns 12 into 0012.
    EXPECT_EQ(buildLazadaDeterministicPassword(QStringLiteral("@x"), QStringLiteral("12")),
              QStringLiteral("Abcdef$seller_0012"));
    // The filler applies to both derivations: "ab" becomes "ab0000", and the missing phone becomes
    // 0000. The refused prefix leaves "Tkshop!" in place.
    EXPECT_EQ(_buildTikTokDeterministicPassword(QStringLiteral("ab@x"), QString()), QStringLiteral("Tkshop!ab0000_0000"));
}

TEST_F(StoreOpeningLaunch, RefusesAnEntryHostThatIsMoreThanAHost)
{
    // In turn a path with a query, a user name, a fragment, a space and a scheme. Pasted into the
    // address, such values could change more than the host, so the whole value is refused and not
    // trimmed to a usable part.
    const char *values[] = {"evil.example/phish?x=", "user@evil.example", "evil.example#x", "bad host", "https://a.b"};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        writeFile(QDir(m_cwdDir.path()).filePath(QStringLiteral("config.ini")),
                  QByteArray("lazadaEntryHost=") + value + "\n"
                  "lazadaPasswordPrefix=Tkshop!\n"); // same as the TikTok prefix: both defaults kept
        // Needed on each pass, because the file has just been rewritten and the settings read
        // before would still apply.
        StoreOpeningSettings::resetForTests();
        EXPECT_EQ(lazadaRegistrationEntryUrl(), QString::fromLatin1(kEntryUrl));
        // Shows the built-in prefix with one letter filled up to six characters: "a" becomes
        // "a88888".
        EXPECT_EQ(buildLazadaDeterministicPassword(QStringLiteral("a@b"), QStringLiteral("1234")),
                  QStringLiteral("Lzdreg#a88888_1234"));
    }
}
