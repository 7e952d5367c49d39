/*
 * Runs the three platform preflight checks on in-memory profiles and compares their messages, so
 * both the wording and the order of issues are fixed. Shopee checks field formats and separates
 * blocking issues from warnings. Lazada looks at files alone and TikTok at files and the presence
 * of fields, and both can instead answer that the profile is still loading or failed to load. The
 * table tests start from complete models and change one thing per row, so an unexpected message
 * points at the rule that moved. The last test sends one backend-style profile through all three.
 */
#include "models/merchant_profile_record.h"
#include "models/upload_file_model.h"
#include "services/lazada_onboarding_preflight.h"
#include "services/shopee_onboarding_preflight.h"
#include "services/tiktok_onboarding_preflight.h"
#include "support/test_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a file carrying what the checks look at, its type label and its scope. The default scope
// "common" is the one that counts, so a row names a scope just when it tests scoping.
UploadFileModel file(const QString &fileType, const QString &scope = QStringLiteral("common"))
{
    UploadFileModel f;
    f.id = QStringLiteral("1");
    f.fileType = fileType;
    f.scope = scope;
    return f;
}

// A company that passes the Shopee format rules: the credit code has 18 allowed characters and the
// e-mail is well formed. Fields left unset here, such as the company type and phone, are thereby
// shown not to be required.
CompanyModel fullCompany()
{
    CompanyModel c;
    c.companyName = QStringLiteral(u"深圳市示例贸易有限公司");
    c.creditCode = QStringLiteral("91440300MA5F8X1234");
    c.registeredAddress = QStringLiteral(u"广东省深圳市南山区科技园");
    c.email = QStringLiteral("corp@example.com");
    return c;
}

// The phone has 11 digits and starts with 1. The e-mail matters to Shopee as a fallback for the
// company's, while TikTok does not accept it in that role. The identity card number is unset
// because none of the checks asks for it.
LegalPersonModel fullLegalPerson()
{
    LegalPersonModel l;
    l.name = QStringLiteral(u"张三");
    l.phone = QStringLiteral("13800138000");
    l.email = QStringLiteral("owner@example.com");
    return l;
}

// Messages shared by several tests. They are compared in full, so a change of wording in a check
// must be repeated here.
const QString kVideoMissing = QStringLiteral(u"缺少法人双录视频");
const QString kLicenceWarning = QStringLiteral(u"缺少营业执照，后续需要在 Shopee 公司信息页手动上传");
const QString kPhoneFormat = QStringLiteral(u"法人手机号格式不正确（应为 11 位手机号）");
const QString kEmailFormat = QStringLiteral(u"邮箱格式不正确");
const QString kCodeFormat = QStringLiteral(u"统一社会信用代码格式不正确（应为 18 位）");
const QString kLoading = QStringLiteral(u"资料加载中，请稍后再试");
const QString kLoadFailed = QStringLiteral(u"资料加载失败，请刷新页面后再试");

} // namespace

TEST(ShopeePreflight, ReportsEveryRuleInOrder)
{
    // With no models and no files the result lists the whole set of missing-value messages: legal
    // person first, then the e-mail, the company, and the video last. The licence is a warning and
    // does not block.
    const auto result = validateShopeeOnboardingPreflight(std::nullopt, std::nullopt, {});
    EXPECT_EQ(result.blockingIssues,
              (QStringList{QStringLiteral(u"缺少法人姓名"), QStringLiteral(u"缺少法人手机号"),
                           QStringLiteral(u"缺少公司邮箱或法人邮箱"), QStringLiteral(u"缺少公司名称"),
                           QStringLiteral(u"缺少统一社会信用代码"), QStringLiteral(u"缺少公司注册地址"), kVideoMissing}));
    EXPECT_EQ(result.warnings, QStringList{kLicenceWarning});
    EXPECT_TRUE(result.hasBlockingIssues());
    EXPECT_TRUE(result.hasWarnings());

    // Positional initialisation in the models' field order: name, credit code, type, address,
    // province, city, district, phone, e-mail for the company. Adding or moving a model field
    // shifts these values. The legal person follows with name, card, expiry, phone, e-mail,
    // address.
    const auto blanks = validateShopeeOnboardingPreflight(
        CompanyModel{QStringLiteral(" "), QStringLiteral("\t"), {}, QStringLiteral("  "), {}, {}, {}, {}, QStringLiteral(" ")},
        LegalPersonModel{QStringLiteral(" "), {}, {}, QStringLiteral("  "), QStringLiteral(" "), {}}, {});
    // Blank text must count as missing and not as badly formatted, so the list equals the one for
    // absent models.
    EXPECT_EQ(blanks.blockingIssues, result.blockingIssues);
}

TEST(ShopeePreflight, FieldRules)
{
    // The edit function receives fresh complete models and spoils one aspect of them. An empty
    // edit is the control row that shows the base data raises no field issue.
    struct Case {
        const char *name;
        std::function<void(CompanyModel &, LegalPersonModel &)> edit;
        QStringList issues; // besides the missing video
    } cases[] = {
        {"complete", [](auto &, auto &) {}, {}},
        {"phone padded with spaces", [](auto &, auto &l) { l.phone = QStringLiteral("  13800138000\n"); }, {}},
        {"phone with country prefix", [](auto &, auto &l) { l.phone = QStringLiteral("+8613800138000"); }, {kPhoneFormat}},
        {"phone with inner spaces", [](auto &, auto &l) { l.phone = QStringLiteral("138 0013 8000"); }, {kPhoneFormat}},
        {"phone not starting with 1", [](auto &, auto &l) { l.phone = QStringLiteral("23800138000"); }, {kPhoneFormat}},
        {"phone of 10 digits", [](auto &, auto &l) { l.phone = QStringLiteral("1380013800"); }, {kPhoneFormat}},
        {"phone in full-width digits",
         [](auto &, auto &l) { l.phone = QStringLiteral(u"１３８００１３８０００"); }, {kPhoneFormat}},
        {"malformed company e-mail beats a valid legal one",
         [](auto &c, auto &) { c.email = QStringLiteral("corp@example"); }, {kEmailFormat}},
        {"blank company e-mail falls back to the legal one", [](auto &c, auto &) { c.email = QStringLiteral("  "); }, {}},
        {"fallback e-mail is checked too",
         [](auto &c, auto &l) {
             // Removing the company e-mail makes the check use the legal person's, which then has
             // to pass the same format rule. Two @ signs fail it.
             c.email.reset();
             l.email = QStringLiteral("a@@b.com");
         },
         {kEmailFormat}},
        {"e-mail with an inner ideographic space",
         [](auto &c, auto &) { c.email = QStringLiteral(u"corp\u3000x@example.com"); }, {kEmailFormat}},
        {"both e-mails missing",
         [](auto &c, auto &l) {
             // With both gone there is a single message about the missing e-mail and no format
             // message besides.
             c.email.reset();
             l.email.reset();
         },
         {QStringLiteral(u"缺少公司邮箱或法人邮箱")}},
        {"credit code in lower case", [](auto &c, auto &) { c.creditCode = QStringLiteral(" 91440300ma5f8x1234 "); }, {}},
        {"credit code with O", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8O1234"); }, {kCodeFormat}},
        {"credit code with I", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8I1234"); }, {kCodeFormat}},
        {"credit code with S", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8S1234"); }, {kCodeFormat}},
        {"credit code with V", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8V1234"); }, {kCodeFormat}},
        {"credit code with Z", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8Z1234"); }, {kCodeFormat}},
        {"credit code of 17", [](auto &c, auto &) { c.creditCode = QStringLiteral("91440300MA5F8X123"); }, {kCodeFormat}},
        // Full upper-casing would turn the ligature into "FF" and make 18 valid characters.
        {"credit code stretched by a ligature",
         [](auto &c, auto &) { c.creditCode = QStringLiteral(u"91440300MA5F8X12\uFB00"); }, {kCodeFormat}},
        {"name and address blank",
         [](auto &c, auto &l) {
             // Two faults in different groups show that checking goes on after the first one, and
             // that the legal person is reported before the company.
             l.name = QStringLiteral(" ");
             c.registeredAddress.reset();
         },
         {QStringLiteral(u"缺少法人姓名"), QStringLiteral(u"缺少公司注册地址")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CompanyModel company = fullCompany();
        LegalPersonModel legal = fullLegalPerson();
        c.edit(company, legal);
        // A licence but no video is supplied. Each row therefore expects no warning and the video
        // message at the end of its blocking issues.
        const auto result = validateShopeeOnboardingPreflight(company, legal, {file(QStringLiteral(u"营业执照"))});
        EXPECT_EQ(result.blockingIssues, c.issues + QStringList{kVideoMissing});
        EXPECT_TRUE(result.warnings.isEmpty());
    }
}

TEST(ShopeePreflight, MaterialFiles)
{
    // The labels are not matched by plain containment of "营业执照": a hand-held licence is not a
    // licence, and "营业执照双录" counts as neither file. Scope has its own rule: blank or empty counts
    // as common, but " common " and "Common" do not, since a non-blank scope is compared exactly
    // as written. The type label, in contrast, may have spaces around it.
    struct Case {
        const char *name;
        QList<UploadFileModel> files;
        bool videoMissing;
        bool licenceMissing;
    } cases[] = {
        {"no files", {}, true, true},
        {"video and licence", {file(QStringLiteral(u" 视频资料 ")), file(QStringLiteral(u"营业执照"))}, false, false},
        {"a hand-held licence photo is neither", {file(QStringLiteral(u"手持营业执照"))}, true, true},
        {"a hand-held licence video is the video only", {file(QStringLiteral(u"手持营业执照视频"))}, false, true},
        {"two-way recording label", {file(QStringLiteral(u"法人双录视频"))}, false, true},
        {"licence video is no licence", {file(QStringLiteral(u"营业执照双录"))}, true, true},
        {"licence scoped to a platform", {file(QStringLiteral(u"营业执照"), QStringLiteral("shopee"))}, true, true},
        {"blank scope counts", {file(QStringLiteral(u"营业执照"), QStringLiteral("  ")), file(QStringLiteral(u"视频资料"), QString())},
         false, false},
        {"padded common is not common", {file(QStringLiteral(u"视频资料"), QStringLiteral(" common "))}, true, true},
        {"common in another case is not common", {file(QStringLiteral(u"视频资料"), QStringLiteral("Common"))}, true, true},
        // What the materials form uploads: its slot keys stand for the video and the licence.
        {"the form's video and licence", {file(QStringLiteral("shopeeVideo")), file(QStringLiteral(" license "))}, false, false},
        {"the form's licence key in another case", {file(QStringLiteral("License"))}, true, false},
        {"the form's hand-held licence is no licence", {file(QStringLiteral("lazadaHoldingLicense"))}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The models are complete, so whatever is reported comes from the files.
        const auto result = validateShopeeOnboardingPreflight(fullCompany(), fullLegalPerson(), c.files);
        EXPECT_EQ(result.blockingIssues, c.videoMissing ? QStringList{kVideoMissing} : QStringList{});
        EXPECT_EQ(result.warnings, c.licenceMissing ? QStringList{kLicenceWarning} : QStringList{});
    }
}

TEST(LazadaPreflight, TheFormsSlotKeysCount)
{
    // The last key starts with a capital L to show that slot keys match regardless of case.
    const QList<UploadFileModel> fromForm{file(QStringLiteral("lazadaHoldingLicense")), file(QStringLiteral("lazadaHoldingIdFront")),
                                          file(QStringLiteral("LazadaHoldingIdBack"))};
    EXPECT_EQ(validateLazadaOnboardingPreflight(false, false, fromForm).issues, QStringList{});
}

TEST(LazadaPreflight, LoadingStatesAndRequiredGroups)
{
    // Messages in the order in which the check reports them, which the rows below rely on.
    const QString noLicence = QStringLiteral(u"缺少手持营业执照");
    const QString noFront = QStringLiteral(u"缺少手持身份证正面照片");
    const QString noBack = QStringLiteral(u"缺少手持身份证背面照片");
    // The flags matter only while there are no files: loading is looked at first, then failure. A
    // single file of any type, even "x", switches to the real check although both flags are set.
    // Labels are trimmed and then compared whole, so "手持营业执照1" does not count.
    struct Case {
        const char *name;
        bool loading;
        bool failed;
        QList<UploadFileModel> files;
        std::optional<QString> unavailable;
        QStringList issues;
    } cases[] = {
        {"loading with no files", true, false, {}, kLoading, {}},
        {"loading wins over failure", true, true, {}, kLoading, {}},
        {"failed with no files", false, true, {}, kLoadFailed, {}},
        {"loaded and empty", false, false, {}, std::nullopt, {noLicence, noFront, noBack}},
        {"any file ends the loading state", true, true, {file(QStringLiteral("x"))}, std::nullopt,
         {noLicence, noFront, noBack}},
        {"all three, long labels", false, false,
         {file(QStringLiteral(u"手持营业执照")), file(QStringLiteral(u"手持身份证正面照片 ")),
          file(QStringLiteral(u" 手持身份证背面照片"))},
         std::nullopt, {}},
        {"short labels", false, false,
         {file(QStringLiteral(u"手持营业执照")), file(QStringLiteral(u"手持身份证正面")), file(QStringLiteral(u"手持身份证背面"))},
         std::nullopt, {}},
        {"labels with more after them do not count", false, false,
         {file(QStringLiteral(u"手持营业执照1")), file(QStringLiteral(u"手持身份证正面照片(新)")),
          file(QStringLiteral(u"手持身份证背面"))},
         std::nullopt, {noLicence, noFront}},
        {"platform scope does not count", false, false,
         {file(QStringLiteral(u"手持营业执照"), QStringLiteral("lazada")), file(QStringLiteral(u"手持身份证正面")),
          file(QStringLiteral(u"手持身份证背面"))},
         std::nullopt, {noLicence}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validateLazadaOnboardingPreflight(c.loading, c.failed, c.files);
        // While the profile is unavailable the issue list is empty, so the user sees one loading
        // message instead of a list of files that may still arrive.
        EXPECT_EQ(result.unavailableMessage, c.unavailable);
        EXPECT_EQ(result.isUnavailable(), c.unavailable.has_value());
        EXPECT_EQ(result.issues, c.issues);
        // Blocking follows from the issues alone. An unavailable result has none and so reports
        // false here, which means a caller must ask isUnavailable() as well before going on.
        EXPECT_EQ(result.hasBlockingIssues(), !c.issues.isEmpty());
    }
}

TEST(TikTokPreflight, LoadingStatesGroupsAndFields)
{
    // Rows below pick single messages by index: 0 is the licence, 1 the portrait side and 2 the
    // emblem side.
    const QStringList allGroups = {QStringLiteral(u"缺少必填资料：营业执照"), QStringLiteral(u"缺少必填资料：身份证人像面"),
                                   QStringLiteral(u"缺少必填资料：身份证国徽面")};
    // Also used by index. The name-only row expects entries 0, 1, 3, 4 and 5, leaving out 2
    // because the company name is given.
    const QStringList allFields = {QStringLiteral(u"缺少法人姓名"),      QStringLiteral(u"缺少法人手机号"),
                                   QStringLiteral(u"缺少公司名称"),      QStringLiteral(u"缺少统一社会信用代码"),
                                   QStringLiteral(u"缺少公司注册地址"), QStringLiteral(u"缺少公司邮箱")};
    // The accepted labels differ from the wording of the messages: "身份证正面" satisfies the portrait
    // side and "身份证反面" the emblem side.
    const QList<UploadFileModel> threeFiles = {file(QStringLiteral(u"营业执照")), file(QStringLiteral(u"身份证正面")),
                                               file(QStringLiteral(u"身份证反面"))};
    // One filled company field is enough to count as loaded data, so the check runs even while the
    // loading flag is set.
    CompanyModel nameOnly;
    nameOnly.companyName = QStringLiteral(u"深圳市示例贸易有限公司");
    // Keeps the legal person's e-mail in its row, which proves that TikTok insists on the
    // company's own.
    CompanyModel noCompanyEmail = fullCompany();
    noCompanyEmail.email.reset();
    // A phone that Shopee would reject for its format. TikTok asks only that it is present, so the
    // row expects no issue.
    LegalPersonModel sloppyLegal = fullLegalPerson();
    sloppyLegal.phone = QStringLiteral("+86 138");

    // The failure row passes empty models, not absent ones, so models without content must count
    // as nothing loaded. English keys match in any case, but the platform labels do not: "tiktok
    // sg 法人证件反面" in lower case leaves the emblem side missing.
    struct Case {
        const char *name;
        std::optional<CompanyModel> company;
        std::optional<LegalPersonModel> legal;
        bool loading;
        bool failed;
        QList<UploadFileModel> files;
        std::optional<QString> unavailable;
        QStringList issues;
    } cases[] = {
        {"loading with nothing", std::nullopt, std::nullopt, true, true, {}, kLoading, {}},
        {"failed with nothing", CompanyModel{}, LegalPersonModel{}, false, true, {}, kLoadFailed, {}},
        {"nothing loaded and idle", std::nullopt, std::nullopt, false, false, {}, std::nullopt, allGroups + allFields},
        {"loading with a company name runs the check", nameOnly, std::nullopt, true, false, {}, std::nullopt,
         allGroups + QStringList{allFields[0], allFields[1], allFields[3], allFields[4], allFields[5]}},
        {"complete", fullCompany(), fullLegalPerson(), false, false, threeFiles, std::nullopt, {}},
        {"no format checks", fullCompany(), sloppyLegal, false, false, threeFiles, std::nullopt, {}},
        {"legal e-mail does not replace the company e-mail", noCompanyEmail, fullLegalPerson(), false, false, threeFiles,
         std::nullopt, {QStringLiteral(u"缺少公司邮箱")}},
        {"english keys in any case", fullCompany(), fullLegalPerson(), false, false,
         {file(QStringLiteral(" LICENSE ")), file(QStringLiteral("iDfRoNt")), file(QStringLiteral("ID_CARD_REAR"))},
         std::nullopt, {}},
        {"more english spellings", fullCompany(), fullLegalPerson(), false, false,
         {file(QStringLiteral("Business_License")), file(QStringLiteral("idcard_front")), file(QStringLiteral("IDBACK"))},
         std::nullopt, {}},
        {"platform labels as written", fullCompany(), fullLegalPerson(), false, false,
         {file(QStringLiteral(u"TikTok SG 公司注册文件")), file(QStringLiteral(u"TikTok SG 法人证件正面")),
          file(QStringLiteral(u"tiktok sg 法人证件反面"))},
         std::nullopt, {allGroups[2]}},
        {"platform scope does not count", fullCompany(), fullLegalPerson(), false, false,
         {file(QStringLiteral(u"营业执照"), QStringLiteral("tiktok")), file(QStringLiteral(u"身份证人像面")),
          file(QStringLiteral(u"身份证国徽面"))},
         std::nullopt, {allGroups[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The argument order differs from the order of the Case fields: each loading flag follows
        // the model it stands beside, company then loading, legal person then failed.
        const auto result = validateTikTokOnboardingPreflight(c.company, c.loading, c.legal, c.failed, c.files);
        EXPECT_EQ(result.unavailableMessage, c.unavailable);
        EXPECT_EQ(result.isUnavailable(), c.unavailable.has_value());
        EXPECT_EQ(result.issues, c.issues);
    }
}

TEST(OnboardingPreflight, ChecksAProfileAsTheBackendSendsIt)
{
    // Snake-case keys, a lower-case credit code, labels in mixed case and platform-scoped files.
    const auto json = json_read::parse(readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/onboarding/complete_profile.json")));
    // ASSERT stops the test here because the value is dereferenced on the next line.
    ASSERT_TRUE(json.has_value());
    const MerchantProfileRecord record(*json);
    QList<UploadFileModel> files;
    // The profile sections and the file list come from the same root object. A root without a
    // usable "files" list would give no files, and the expectations below would then fail on the
    // missing materials.
    for (const Json &entry : json_read::listOrEmpty(*json, "files"))
        files << UploadFileModel::fromFileEntry(entry, QStringLiteral("https://merchant.example.com"));

    // Shopee finds the licence and valid fields, so just the video is left. The TikTok result
    // below shows that the company e-mail is missing, so the e-mail accepted here is the legal
    // person's.
    const auto shopee = validateShopeeOnboardingPreflight(record.company(), record.legalPerson(), files);
    EXPECT_EQ(shopee.blockingIssues, QStringList{kVideoMissing});
    EXPECT_FALSE(shopee.hasWarnings());

    // The files include the hand-held licence and the front of the card under the common scope,
    // which leaves only the back.
    const auto lazada = validateLazadaOnboardingPreflight(false, false, files);
    EXPECT_EQ(lazada.issues, QStringList{QStringLiteral(u"缺少手持身份证背面照片")});

    // Loading is passed as true on purpose of the rule above: data is already there, so the result
    // must be a real check and not the loading message.
    const auto tiktok = validateTikTokOnboardingPreflight(record.company(), true, record.legalPerson(), false, files);
    EXPECT_FALSE(tiktok.isUnavailable());
    EXPECT_EQ(tiktok.issues, QStringList{QStringLiteral(u"缺少公司邮箱")});
}
