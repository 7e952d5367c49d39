#pragma once

#include "utils/json_read.h"

#include <QString>

// Title and session options of a one-click store opening, handed to the workbench. Every option
// value is text; options without a value are left out; keys keep the order they were added in.
struct StoreOpeningLaunchConfig {
    QString title;
    Json options = Json::object();

    // The option's text; empty when absent.
    QString option(std::string_view key) const { return json_read::text(options, key); }
};

// What the dashboard gathered; empty text when unknown. Only the platform name, the entity type
// and the saved passwords are trimmed here.
struct StoreOpeningLaunchInput {
    QString platform; // the platform group's display name, e.g. "TikTok", "Shopee", "Lazada"
    QString merchantApiBaseUrl;
    QString merchantToken;
    QString contactName;
    QString contactPhone;
    QString companyEmail; // the company's, else the legal person's
    QString savedShopeePassword;
    QString savedLazadaPassword;
    QString savedTikTokPassword;
    QString tiktokEntityType;
    QString tiktokRegistrationEmail;
    QString tiktokRegistrationPhone;
};

// Deployment settings of store opening: "config.ini" keys with built-in defaults, read once per
// process. The password pieces are settings so that a deployment can change them without a new
// build; values of the wrong shape fall back to the defaults.
struct StoreOpeningSettings {
    static constexpr const char *kLazadaEntryHostKey = "lazadaEntryHost";
    static constexpr const char *kLazadaPasswordPrefixKey = "lazadaPasswordPrefix";
    static constexpr const char *kTikTokPasswordPrefixKey = "tiktokPasswordPrefix";
    static constexpr const char *kPasswordSeparatorKey = "derivedPasswordSeparator";
    static constexpr const char *kPasswordFillerKey = "derivedPasswordFiller";
    static constexpr const char *kLazadaDefaultWordKey = "lazadaPasswordDefaultWord";
    static constexpr const char *kShopeeSellerHostKey = "shopeeSellerHost";

    static constexpr const char *kDefaultLazadaEntryHost = "sellercenter.lazada.com.my";
    static constexpr const char *kDefaultLazadaPasswordPrefix = "Lzdreg#";
    static constexpr const char *kDefaultTikTokPasswordPrefix = "Tkshop!";
    static constexpr const char *kDefaultPasswordSeparator = "_";
    static constexpr const char *kDefaultPasswordFiller = "8";
    static constexpr const char *kDefaultLazadaDefaultWord = "seller";
    static constexpr const char *kDefaultShopeeSellerHost = "seller.shopee.sg";

    QString lazadaEntryHost;     // host[:port] of Lazada's seller centre
    QString lazadaPasswordPrefix; // 7 ASCII characters: letters, then one symbol
    QString tiktokPasswordPrefix; // same form, another value
    QChar passwordSeparator;     // one ASCII symbol
    QChar passwordFiller;        // one decimal digit
    QString lazadaDefaultWord;   // 6 lower-case ASCII letters
    QString shopeeSellerHost;     // host[:port] of Shopee's Singapore seller centre

    static const StoreOpeningSettings &current();
    // Forgets the cached settings so tests can read another config.ini.
    static void resetForTests();
};

StoreOpeningLaunchConfig buildStoreOpeningLaunchConfig(const StoreOpeningLaunchInput &input);

// The registration page of the Lazada flow on the configured seller-centre host.
QString lazadaRegistrationEntryUrl();

// The Shopee seller centre's sign-in page on the configured host.
QString shopeeSellerSigninUrl();

// Registration passwords derived from the merchant's e-mail and phone when none was saved.
// Built at run time each time; never stored unless the merchant saves one.
QString buildLazadaDeterministicPassword(const QString &email, const QString &phone);
QString _buildTikTokDeterministicPassword(const QString &email, const QString &phone);

bool _isTikTokPlatformForOnboarding(const QString &platform);
bool _isShopeePlatformForStoreOpening(const QString &platform);
bool _isLazadaPlatformForOnboarding(const QString &platform);
