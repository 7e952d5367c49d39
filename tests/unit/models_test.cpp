/*
 * Feeds hand-written JSON and fixture files to the profile models and pins how loosely typed input
 * is read and how it is written back. Section models turn alternative keys into optional fields,
 * and the record reads the same sections out of a whole profile while keeping members it does not
 * know. The upload model is built along two routes, from a stored file entry or from an upload
 * answer with fallbacks, and the tests show where their defaults differ. Wrong JSON kinds are
 * expected to read as empty and not to throw. Output tests compare whole dumps or key lists, so
 * key order is part of the contract.
 */
#include "models/company_model.h"
#include "models/legal_person_model.h"
#include "models/merchant_profile_record.h"
#include "models/profile_detail_response.h"
#include "models/shop_model.h"
#include "models/upload_file_model.h"
#include "support/test_helpers.h"

#include <gtest/gtest.h>

namespace {

// Loads a test file by name and fails the calling test when it does not parse. EXPECT is used
// because GoogleTest's ASSERT macros need a void function. After a failure the caller carries on
// with a null Json, so later expectations in that test may fail as a consequence of this one.
Json fixture(const char *name)
{
    const auto json = json_read::parse(readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/models/") + QLatin1String(name)));
    EXPECT_TRUE(json.has_value()) << name;
    return json.value_or(Json());
}

// Returns the keys in iteration order. Comparing the result with a list checks order as well as
// presence, which works because Json keeps insertion order. The lists expected below are not
// alphabetical, so a key-sorting JSON type would fail them.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Has no trailing slash: the expected paths append "/api/..." directly to it.
const QString kBase = QStringLiteral("https://merchant.example:8443");

} // namespace

TEST(SectionModels, CompanyAlternativeKeys)
{
    using Opt = std::optional<QString>;
    // An unset Opt expects the field to be absent, which differs from an expected empty string.
    // With a blank "companyName" next to "company_name":"乙" the result is "", because a present
    // text ends the search even when blank. A null lets the next key be tried, while an object
    // ends the search with no value.
    struct Case {
        const char *name;
        const char *section;
        Opt companyName;
        Opt companyType;
    } cases[] = {
        {"snake only", R"({"company_name":"甲"})", "甲", std::nullopt},
        {"camel wins", R"({"companyName":"甲","company_name":"乙"})", "甲", std::nullopt},
        {"null first key falls through", R"({"companyName":null,"company_name":"乙"})", "乙", std::nullopt},
        {"blank first key still wins", R"({"companyName":"","company_name":"乙"})", "", std::nullopt},
        {"number becomes text", R"({"companyName":12.5})", "12.5", std::nullopt},
        {"object is no text", R"({"companyName":{"a":1},"company_name":"乙"})", std::nullopt, std::nullopt},
        {"fourth type key", R"({"enterprise_type":"个体"})", std::nullopt, "个体"},
        {"type key order", R"({"enterprise_type":"c","company_type":"b"})", std::nullopt, "b"},
        {"section is a list", R"(["companyName"])", std::nullopt, std::nullopt},
        {"section is text", R"("x")", std::nullopt, std::nullopt},
    };
    // The company type has several accepted keys with a fixed priority: when both "company_type"
    // and "enterprise_type" are present, the value "b" of the former wins, whichever comes first
    // in the JSON.
    for (const auto &c : cases) {
        // The last two sections are a list and a plain string, so fromJson must accept non-object
        // input and leave both fields unset.
        const CompanyModel m = CompanyModel::fromJson(Json::parse(c.section));
        EXPECT_EQ(m.companyName, c.companyName) << c.name;
        EXPECT_EQ(m.companyType, c.companyType) << c.name;
    }
}

TEST(SectionModels, SerialisedFormsKeepOrderAndNulls)
{
    // Just two fields are set, so the dump shows that unset fields are written as null and not
    // left out. Moving or renaming a key in toJson breaks this exact string.
    CompanyModel company;
    company.creditCode = QStringLiteral("91440300MA5EXAMPLE");
    company.email = QStringLiteral("a@b.cn");
    EXPECT_EQ(company.toJson().dump(),
              R"({"companyName":null,"creditCode":"91440300MA5EXAMPLE","companyType":null,"registeredAddress":null,)"
              R"("registeredProvince":null,"registeredCity":null,"registeredDistrict":null,"phone":null,"email":"a@b.cn"})");

    LegalPersonModel person;
    // The expiry date is free text: "长期" must pass through without being parsed as a date. Its key
    // is also the one snake-case name in an otherwise camel-case form.
    person.idCardExpireDate = QStringLiteral("长期");
    EXPECT_EQ(person.toJson().dump(),
              R"({"name":null,"idCard":null,"id_card_expire_date":"长期","phone":null,"email":null,"address":null})");

    ShopModel shop;
    shop.description = QStringLiteral("d");
    // Only the keys are compared here. Four of the five fields are unset, yet their keys still
    // have to appear.
    EXPECT_EQ(keysOf(shop.toJson()),
              (std::vector<std::string>{"shopName", "businessCategory", "shopAddress", "phone", "description"}));

    // Each model reads its own form back unchanged.
    company.companyName = QStringLiteral("甲");
    // For the round trip to hold, the nulls written for unset fields must read back as unset and
    // not as empty strings. The same applies to the two models below.
    EXPECT_EQ(CompanyModel::fromJson(company.toJson()), company);
    EXPECT_EQ(LegalPersonModel::fromJson(person.toJson()), person);
    EXPECT_EQ(ShopModel::fromJson(shop.toJson()), shop);
}

TEST(MerchantProfileRecordTest, ReadsLooseRecord)
{
    // The record takes the whole parsed profile, and the section getters below derive their models
    // from it.
    const MerchantProfileRecord record(fixture("profile_record.json"));

    const LegalPersonModel person = record.legalPerson();
    EXPECT_EQ(person.name, QStringLiteral("张三"));
    EXPECT_EQ(person.idCard, QStringLiteral("110101199001011234"));
    EXPECT_EQ(person.idCardExpireDate, QStringLiteral("2035-01-01"));
    // Surrounding spaces survive loading. Code that checks or compares the phone has to trim it
    // first.
    EXPECT_EQ(person.phone, QStringLiteral(" 13800000000 ")) << "kept as loaded";
    EXPECT_EQ(person.email, std::nullopt);
    EXPECT_EQ(person.address, std::nullopt);

    const CompanyModel company = record.company();
    EXPECT_EQ(company.companyName, QStringLiteral("深圳市示例科技有限公司"));
    EXPECT_EQ(company.creditCode, QStringLiteral("91440300MA5EXAMPLE"));
    EXPECT_EQ(company.companyType, QStringLiteral("有限责任公司"));
    EXPECT_EQ(company.registeredAddress, QStringLiteral("广东省深圳市南山区科技园"));
    EXPECT_EQ(company.registeredProvince, QStringLiteral("广东省"));
    EXPECT_EQ(company.registeredCity, QStringLiteral("深圳市"));
    EXPECT_EQ(company.registeredDistrict, QStringLiteral("南山区"));
    // Loading does not check that a phone looks like a number, so the text "true" comes through as
    // the value.
    EXPECT_EQ(company.phone, QStringLiteral("true"));

    EXPECT_EQ(record.shop(), ShopModel{}) << "a list where the shop should be counts as empty";
    // Passwords are looked up by platform name. One with nothing to return gives nullopt, so
    // callers can tell it from a stored text, and "12345" comes back as text whatever its form in
    // the file.
    EXPECT_EQ(record.registrationPassword("lazada"), QStringLiteral("Lz@2024"));
    EXPECT_EQ(record.registrationPassword("tiktok"), std::nullopt);
    EXPECT_EQ(record.registrationPassword("shopee"), QStringLiteral("12345"));
    EXPECT_EQ(record.openacctProfile()["basic"]["reg_phone"], "13900000000");
    EXPECT_EQ(record.tiktokSgCrossBorderProfile()["invitation_code"], "INV1");
    EXPECT_EQ(record.updatedAt(), QStringLiteral("1718000000"));
    // Unknown members ride along for the save.
    EXPECT_EQ(record.json()["unknown_top"], Json::parse("[1,2,3]"));
    EXPECT_EQ(record.extensions()["custom_member"]["kept"], true);
}

TEST(MerchantProfileRecordTest, WrongKindsReadAsEmpty)
{
    // The first four inputs are not objects at all. The fifth has wrong kinds directly under the
    // root, and the sixth has them one and two levels deeper, inside "extensions", so the getters
    // must check the kind at each step of the path.
    for (const char *text : {"null", "[]", "\"text\"", "7", R"({"company":"x","extensions":[1],"legal_person":5})",
                             R"({"extensions":{"registration_passwords":"x","tiktok_onboarding_profiles":{"sg_cross_border_company":[]}}})"}) {
        const MerchantProfileRecord record(Json::parse(text));
        // A non-object root is replaced by an object, so code that saves the record can add
        // members to json() without checking its kind first.
        EXPECT_TRUE(record.json().is_object()) << text;
        EXPECT_EQ(record.company(), CompanyModel{}) << text;
        EXPECT_EQ(record.legalPerson(), LegalPersonModel{}) << text;
        EXPECT_EQ(record.registrationPasswords(), Json::object()) << text;
        EXPECT_EQ(record.openacctProfile(), Json::object()) << text;
        EXPECT_EQ(record.tiktokSgCrossBorderProfile(), Json::object()) << text;
        // The update time is a plain QString and not an optional. QString compares null and empty
        // as equal, so this does not distinguish the two.
        EXPECT_EQ(record.updatedAt(), QString()) << text;
    }
}

TEST(MerchantProfileRecordTest, TiktokSgProfileOrderAndInvitationRule)
{
    // Seven inputs are set, but the profile must still contain all 26 keys in the order listed.
    // Inputs that are left out do not remove their keys.
    TiktokSgProfileInput input;
    input.entityType = QStringLiteral(" 个体工商户 ");
    input.email = QStringLiteral("a@b.cn");
    input.phone = QStringLiteral("13800000000");
    input.storeNameEn = QStringLiteral("Demo Store");
    input.legalPersonName = QStringLiteral("张三");
    input.registeredAddress = QStringLiteral("广东省深圳市南山区科技园");
    input.invitationCode = QStringLiteral("INV1");
    const Json soleTrader = buildTiktokSgCrossBorderProfile(input);
    EXPECT_EQ(keysOf(soleTrader),
              (std::vector<std::string>{"market", "store_mode", "entity_type", "registration_email",
                                        "registration_phone", "company_name_en", "legal_person_name_en",
                                        "store_name_en", "contact_name", "contact_phone", "contact_email",
                                        "pickup_address_line1", "pickup_address_line2", "pickup_city", "pickup_state",
                                        "pickup_postcode", "pickup_country", "return_address_line1",
                                        "return_address_line2", "return_city", "return_state", "return_postcode",
                                        "return_country", "tax_id", "vat_number", "invitation_code"}));
    // The input was padded with spaces, so the builder trims the entity type before writing it.
    // The invitation rule needs the same trimmed value to recognise a sole trader.
    EXPECT_EQ(soleTrader["entity_type"], "个体工商户");
    EXPECT_EQ(soleTrader["invitation_code"], "INV1");
    // One input fills several keys: the phone is reused for the contact and the registered address
    // for the return address.
    EXPECT_EQ(soleTrader["contact_phone"], "13800000000");
    EXPECT_EQ(soleTrader["return_address_line1"], "广东省深圳市南山区科技园");
    EXPECT_EQ(soleTrader["pickup_country"], "Singapore");

    // A blank entity type falls back to "企业", which is not a sole trader. The same invitation code
    // that was sent above is now written as an empty string, with its key kept.
    input.entityType = QStringLiteral("  ");
    const Json company = buildTiktokSgCrossBorderProfile(input);
    EXPECT_EQ(company["entity_type"], "企业");
    EXPECT_EQ(company["invitation_code"], "") << "only a sole trader sends the invitation code";
}

TEST(UploadFileModelTest, FromFileListEntries)
{
    const Json files = fixture("file_list.json");
    // One row for each entry of the fixture, matched by position. Reordering or inserting entries
    // in the fixture means changing these rows too.
    struct Expected {
        QString id;
        QString name;
        std::optional<QString> path;
        qint64 size;
        QString type;
        QString fileType;
        QString scope;
        std::optional<QString> platform;
        std::optional<QString> category;
        DocumentType documentType;
    } expected[] = {
        {"15", "licence.pdf", kBase + "/api/account/profile/file?id=15", 1536, "application/pdf", "license", "common",
         std::nullopt, "base", DocumentType::document},
        {"16", "front.jpg", kBase + "/api/account/profile/file?id=16", 2048, "image/jpeg", "idFront", "common",
         "tiktok", std::nullopt, DocumentType::image},
        {"f-15", "clip.mp4", std::nullopt, 0, "video/mp4", "营业执照", "shopee", std::nullopt, std::nullopt,
         DocumentType::video},
        // No mime: the type says document, the kind says image.
        {"", "", std::nullopt, 0, "document", "未命名资料", "common", std::nullopt, std::nullopt, DocumentType::image},
        {"007", "scan.png", kBase + "/api/account/profile/file?id=7", -3, "application/pdfx", "未命名资料", "common",
         std::nullopt, std::nullopt, DocumentType::image},
    };
    // Passing the time in makes uploadTime predictable, down to the milliseconds.
    const QDateTime now(QDate(2024, 6, 1), QTime(8, 30, 5, 120));
    // The loop runs over the expected rows, so the fixture must hold at least five entries. Extra
    // entries would go unchecked.
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto &e = expected[i];
        const UploadFileModel m = UploadFileModel::fromFileEntry(files[i], kBase, now);
        SCOPED_TRACE(i);
        EXPECT_EQ(m.id, e.id);
        EXPECT_EQ(m.name, e.name);
        // The download path is built from the id read as a number, not from its text: "007" gives
        // "id=7" while m.id stays "007". Ids that are no number, such as "f-15" or an empty one,
        // give no path.
        EXPECT_EQ(m.path, e.path);
        // The size is taken over without a range check, so -3 stays -3, and an entry without a
        // usable size gives 0.
        EXPECT_EQ(m.size, e.size);
        EXPECT_EQ(m.type, e.type);
        EXPECT_EQ(m.fileType, e.fileType);
        EXPECT_EQ(m.scope, e.scope);
        EXPECT_EQ(m.platform, e.platform);
        EXPECT_EQ(m.category, e.category);
        // The media type has to match exactly to count as a document. "application/pdfx" does not,
        // so it ends up as image, the kind used when nothing else fits.
        EXPECT_EQ(m.documentType, e.documentType);
        // Entries in the file list are already stored, so they start out as successful with no
        // error message.
        EXPECT_EQ(m.status, UploadStatus::success);
        EXPECT_EQ(m.uploadTime, now);
        EXPECT_EQ(m.errorMessage, std::nullopt);
    }
}

TEST(UploadFileModelTest, FromUploadedEntryFallsBackToTheUpload)
{
    // Positional initialisation: file name, file type, media type, then document kind. The first
    // three are all QString, so swapping them would still compile.
    const UploadedFileFallbacks fallbacks{QStringLiteral("营业执照.jpg"), QStringLiteral("license"),
                                          QStringLiteral("image"), DocumentType::image};
    // An empty answer shows each fallback on its own. The id stays empty and therefore gives no
    // path.
    const UploadFileModel bare = UploadFileModel::fromUploadedEntry(Json::object(), kBase, fallbacks);
    EXPECT_EQ(bare.id, QString());
    EXPECT_EQ(bare.name, QStringLiteral("营业执照.jpg"));
    EXPECT_EQ(bare.path, std::nullopt);
    EXPECT_EQ(bare.type, QStringLiteral("image"));
    EXPECT_EQ(bare.fileType, QStringLiteral("license"));
    EXPECT_EQ(bare.scope, QStringLiteral("common"));
    // An upload without a category becomes "base", whereas fromFileEntry leaves a missing category
    // unset.
    EXPECT_EQ(bare.category, QStringLiteral("base"));
    EXPECT_EQ(bare.platform, std::nullopt);

    const UploadFileModel full = UploadFileModel::fromUploadedEntry(
        Json::parse(R"({"id":9,"original_name":"x.mp4","size":"10","mime":"video/mp4","field":"video",)"
                    R"("scope":"shopee","platform":"shopee","category":"extra"})"),
        kBase, fallbacks);
    EXPECT_EQ(full.path, kBase + QStringLiteral("/api/account/profile/file?id=9"));
    EXPECT_EQ(full.name, QStringLiteral("x.mp4"));
    // The answer carries the size as the text "10", which must still be read as a number.
    EXPECT_EQ(full.size, 10);
    EXPECT_EQ(full.type, QStringLiteral("video/mp4"));
    EXPECT_EQ(full.scope, QStringLiteral("common")) << "uploads are always common";
    EXPECT_EQ(full.platform, QStringLiteral("shopee"));
    EXPECT_EQ(full.category, QStringLiteral("extra"));
    EXPECT_EQ(full.documentType, DocumentType::image) << "the caller's kind wins over the media type";
}

TEST(UploadFileModelTest, SizeFormatted)
{
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB and 1023.999 rounds to "1024.00 KB". MB is the largest unit: 10
    // GiB prints as "10240.00 MB". Plain bytes carry no decimals.
    struct Case {
        qint64 size;
        const char *text;
    } cases[] = {
        {0, "0 B"},           {1023, "1023 B"},          {1024, "1.00 KB"},         {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"}, {5767168, "5.50 MB"}, {10LL * 1024 * 1024 * 1024, "10240.00 MB"},
    };
    for (const auto &c : cases) {
        UploadFileModel m;
        m.size = c.size;
        EXPECT_EQ(m.sizeFormatted(), QString::fromUtf8(c.text)) << c.size;
    }
}

TEST(UploadFileModelTest, JsonFormOrderAndNulls)
{
    const QDateTime now(QDate(2024, 6, 1), QTime(8, 30, 5, 120));
    // The id "f-1" is not numeric, so the dump also covers a null path. The enums are written as
    // their numbers, 1 for a video and 2 for success, so reordering either enum changes the stored
    // form. The time is written with milliseconds and no zone suffix.
    const UploadFileModel m = UploadFileModel::fromFileEntry(
        Json::parse(R"({"id":"f-1","name":"a.mp4","size":3,"mime":"video/mp4","field":"video"})"), kBase, now);
    EXPECT_EQ(m.toJson().dump(),
              R"({"id":"f-1","name":"a.mp4","path":null,"size":3,"type":"video/mp4","fileType":"video",)"
              R"("scope":"common","platform":null,"category":null,"documentType":1,"status":2,)"
              R"("uploadTime":"2024-06-01T08:30:05.120","errorMessage":null})");
}

TEST(ProfileDetailResponseTest, WrongKindsReadAsEmpty)
{
    // The expected file count is 0 when "files" is an object, even a non-empty one: {"0":{}} is
    // not treated as a list of one.
    struct Case {
        const char *data;
        Json profile;
        size_t files;
    } cases[] = {
        {R"({"profile":{"a":1},"files":[{},{}],"extra":true})", Json::parse(R"({"a":1})"), 2},
        {R"({"profile":[1],"files":{"0":{}}})", Json::object(), 0},
        {R"({})", Json::object(), 0},
        {R"([1,2])", Json::object(), 0},
        {R"(null)", Json::object(), 0},
    };
    for (const auto &c : cases) {
        const ProfileDetailResponse r = ProfileDetailResponse::fromData(Json::parse(c.data));
        EXPECT_EQ(r.profile, c.profile) << c.data;
        EXPECT_EQ(r.files.size(), c.files) << c.data;
        // The raw data is normalised to an object too, also when the input was a list or null.
        EXPECT_TRUE(r.data.is_object()) << c.data;
    }
    // Uses the first row by index, since that is the row with the extra member. Keep it first.
    EXPECT_EQ(ProfileDetailResponse::fromData(Json::parse(cases[0].data)).data["extra"], true);
}
