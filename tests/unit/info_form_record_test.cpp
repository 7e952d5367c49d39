// The materials form's record: what it reads from a loaded profile, what it writes back, and the
// field rules it checks before saving.

#include "pages/info_form_page/form_validation.h"
#include "pages/info_form_page/info_form_record.h"
#include "pages/info_form_page/upload_slots.h"
#include "support/test_helpers.h"

#include <gtest/gtest.h>

namespace {

// Parses the fixture afresh on each call, so a test can change its copy without affecting another.
// The directory macro must expand to a string literal, because it is joined to the path at compile
// time.
Json loadedProfile()
{
    return Json::parse(readAll(QStringLiteral(VELTARO_TESTDATA_DIR "/info_form/loaded_profile.json")).toStdString());
}

// Turns a QString into UTF-8 text that gtest can print in failure messages.
std::string str(const QString &text) { return text.toStdString(); }

} // namespace

// Expectations here depend on the fixture's exact contents; a change to the JSON file has to be
// matched here and in the saving tests, which start from the same record.
TEST(InfoFormRecord, ReadsEitherSpellingAndFallsBackForPhoneAndEntityType)
{
    const LoadedInfoForm loaded = info_form_record::read(loadedProfile());
    const InfoFormValues &v = loaded.values;
    EXPECT_EQ(v.legalName, QStringLiteral("李明远"));
    EXPECT_EQ(v.idNumber, QStringLiteral("440305199003071234"));
    EXPECT_EQ(v.idCardExpireDate, QStringLiteral("2035-03-07"));
    // The legal person's phone is empty: the company's is next.
    EXPECT_EQ(v.phone, QStringLiteral("13900139000"));
    EXPECT_EQ(v.email, QStringLiteral("corp@example.com"));
    EXPECT_EQ(v.companyName, QStringLiteral("深圳市星禾跨境电子商务有限公司"));
    EXPECT_EQ(v.companyType, QStringLiteral("有限责任公司"));
    // The address sits beside the values, not in them: the form edits province, city, district and
    // detail separately, and build() takes the joined address as its own argument.
    EXPECT_EQ(loaded.registeredAddress, QStringLiteral("广东省深圳市南山区科技园1号"));
    // "个人" is not one of the two entity types.
    EXPECT_EQ(v.entityType, QStringLiteral("企业"));
    EXPECT_EQ(v.invitationCode, QStringLiteral("INV-9"));
    EXPECT_EQ(v.shopPhone, QStringLiteral("13700137000"));
    // Reading keeps the surrounding spaces. Trimming happens on the way out, where the saving test
    // expects the same name without them.
    EXPECT_EQ(v.shopName, QStringLiteral(" 星禾小店 "));
    EXPECT_EQ(loaded.updatedAt, QStringLiteral("2026-12-01 09:30:00"));
    // Passwords are returned apart from the values and handed back to build() as a separate
    // argument, so the form's fields never carry them.
    EXPECT_EQ(loaded.registrationPasswords, Json::parse(R"({"tiktok": "Tk@2024pass"})"));
}

// Each section is given a different wrong JSON type (string, array, number), because member access
// on a non-object throws in the JSON library and read() has to check the kind first.
TEST(InfoFormRecord, SectionsOfTheWrongKindReadAsEmpty)
{
    const Json record = Json::parse(R"({"legal_person": "oops", "company": [1, 2], "shop": 5,
        "extensions": {"tiktok_onboarding_profiles": "x"}})");
    LoadedInfoForm loaded;
    // The assignment sits inside the macro so the result can be checked below; ASSERT ends the
    // test on a throw, as the later lines would only look at a default value.
    ASSERT_NO_THROW(loaded = info_form_record::read(record));
    EXPECT_TRUE(loaded.values.legalName.isEmpty());
    EXPECT_TRUE(loaded.values.companyName.isEmpty());
    EXPECT_EQ(loaded.values.entityType, QStringLiteral("企业"));
    EXPECT_FALSE(loaded.values.idCardExpireDate.has_value());
    // A sole trader entity type survives only in its exact spelling.
    const Json sole = Json::parse(R"({"extensions": {"tiktok_onboarding_profiles":
        {"sg_cross_border_company": {"entity_type": "个体工商户", "pickup_address_line1": "上海市浦东新区1号"}}}})");
    const LoadedInfoForm soleTrader = info_form_record::read(sole);
    EXPECT_EQ(soleTrader.values.entityType, QStringLiteral("个体工商户"));
    // This record has no company section, so the registered address is taken from the TikTok
    // profile's pickup address.
    EXPECT_EQ(soleTrader.registeredAddress, QStringLiteral("上海市浦东新区1号"));
}

// Edits some fields of a loaded record, builds the saved one and checks both directions: edited
// fields must change everywhere they are stored, and members the form has no field for must come
// through untouched.
TEST(InfoFormRecord, SavingMergesTheFormIntoTheLoadedRecordAndKeepsWhatItDoesNotKnow)
{
    const LoadedInfoForm loaded = info_form_record::read(loadedProfile());
    InfoFormValues v = loaded.values;
    v.legalName = QStringLiteral("  王五 ");
    v.phone = QStringLiteral(" 13512345678 ");
    v.companyName = QStringLiteral("新公司");
    v.province = QStringLiteral("广东省");
    v.city = QStringLiteral("深圳市");
    v.district = QStringLiteral("南山区");
    v.addressDetail = QStringLiteral("科技园1号");
    // The loaded profile is the base that the values are merged into. Passing an empty object
    // instead would lose the unknown members checked below.
    const Json saved = info_form_record::build(loaded.lastKnownProfile, loaded.registrationPasswords, v,
                                               QStringLiteral("广东省深圳市南山区科技园1号"));

    // Unknown members of the record, the sections and the extensions survive.
    EXPECT_EQ(saved["merchant_id"], 42);
    EXPECT_EQ(saved["updated_at"], "2026-12-01 09:30:00");
    EXPECT_EQ(saved["legal_person"]["nationality"], "CN");
    EXPECT_EQ(saved["company"]["founded"], "2019");
    EXPECT_EQ(saved["extensions"]["warehouse"]["code"], "SZ-01");
    EXPECT_EQ(saved["extensions"]["tiktok_onboarding_profiles"]["my_local_company"]["market"], "Malaysia");

    // The form's values, trimmed, under the first spelling, and the other spelling already present
    // follows so no reader keeps the stale value.
    EXPECT_EQ(saved["legal_person"]["name"], "王五");
    EXPECT_EQ(saved["company"]["companyName"], "新公司");
    EXPECT_EQ(saved["company"]["company_name"], "新公司");
    EXPECT_EQ(saved["company"]["companyType"], "有限责任公司");
    EXPECT_EQ(saved["company"]["enterprise_type"], "有限责任公司");
    EXPECT_EQ(saved["legal_person"]["idCard"], "440305199003071234");
    EXPECT_EQ(saved["legal_person"]["id_card"], "440305199003071234");
    EXPECT_EQ(saved["legal_person"]["idCardExpireDate"], "2035-03-07");
    EXPECT_EQ(saved["legal_person"]["id_card_expire_date"], "2035-03-07");
    // An alias is updated only where the record already has it. This one was absent, so saving
    // must not introduce a third spelling beside companyType and enterprise_type.
    EXPECT_FALSE(saved["company"].contains("company_type"));
    EXPECT_EQ(saved["company"]["registeredAddress"], "广东省深圳市南山区科技园1号");
    EXPECT_EQ(saved["company"]["registered_address"], "广东省深圳市南山区科技园1号");
    EXPECT_EQ(saved["company"]["registeredDistrict"], "南山区");
    // The single phone field is written to the company as well, so the fallback used when reading
    // finds the new number.
    EXPECT_EQ(saved["company"]["phone"], "13512345678");
    EXPECT_EQ(saved["shop"]["shopName"], "星禾小店");
    EXPECT_EQ(saved["shop"]["shop_name"], "星禾小店");

    // Open-account profile: the two phones change, everything else stays.
    const Json &openacct = saved["extensions"]["openacct_profile"];
    EXPECT_EQ(openacct["basic"]["reg_phone"], "13512345678");
    EXPECT_EQ(openacct["basic"]["user_id"], "U1001");
    EXPECT_EQ(openacct["legal"]["phone"], "13512345678");
    // Still the loaded name although the form now says 王五: in this profile only the phones follow
    // the form.
    EXPECT_EQ(openacct["legal"]["name"], "李明远");
    EXPECT_EQ(openacct["bank"]["linked_bank_code"], "0102");
    EXPECT_EQ(saved["extensions"]["registration_passwords"]["tiktok"], "Tk@2024pass");

    // The TikTok profile is rewritten whole, in its own member order.
    const Json &sg = saved["extensions"]["tiktok_onboarding_profiles"]["sg_cross_border_company"];
    // Unlike the merged sections, this object is built from scratch, so a member the loaded
    // profile had here is dropped. Its sibling my_local_company is kept, as checked above.
    EXPECT_FALSE(sg.contains("extra"));
    EXPECT_EQ(sg.begin().key(), "market");
    EXPECT_EQ(sg["entity_type"], "企业");
    // The loaded code was INV-9, but the entity type is 企业, so an empty code is written.
    EXPECT_EQ(sg["invitation_code"], "");
    EXPECT_EQ(sg["pickup_address_line1"], "广东省深圳市南山区科技园1号");
    EXPECT_EQ(sg["contact_name"], "王五");
}

// A phone of only spaces counts as empty after trimming. The open-account numbers then keep their
// loaded value, while the legal person's own phone is cleared, so the exception covers that one
// profile only.
TEST(InfoFormRecord, AnEmptyPhoneLeavesTheOpenAccountPhonesAlone)
{
    const LoadedInfoForm loaded = info_form_record::read(loadedProfile());
    InfoFormValues v = loaded.values;
    v.phone = QStringLiteral("   ");
    const Json saved = info_form_record::build(loaded.lastKnownProfile, loaded.registrationPasswords, v, {});
    EXPECT_EQ(saved["extensions"]["openacct_profile"]["basic"]["reg_phone"], "13800138000");
    EXPECT_EQ(saved["extensions"]["openacct_profile"]["legal"]["phone"], "13800138000");
    EXPECT_EQ(saved["legal_person"]["phone"], "");
}

// Runs the same padded code through each entity type: 个体工商户 yields the trimmed INV-7, while 企业
// yields an empty string. An empty type is saved as 企业 and therefore loses the code too.
TEST(InfoFormRecord, InvitationCodeIsSentOnlyForSoleTraders)
{
    struct Case {
        QString entityType;
        std::string expectedType;
        std::string expectedCode;
    };
    const Case cases[] = {{QStringLiteral("个体工商户"), "个体工商户", "INV-7"},
                          {QStringLiteral("企业"), "企业", ""},
                          {QStringLiteral(""), "企业", ""}};
    for (const Case &c : cases) {
        InfoFormValues v;
        v.entityType = c.entityType;
        v.invitationCode = QStringLiteral(" INV-7 ");
        const Json saved = info_form_record::build(Json::object(), Json::object(), v, {});
        const Json &sg = saved["extensions"]["tiktok_onboarding_profiles"]["sg_cross_border_company"];
        EXPECT_EQ(sg["entity_type"], c.expectedType) << str(c.entityType);
        EXPECT_EQ(sg["invitation_code"], c.expectedCode) << str(c.entityType);
    }
}

// Builds from nothing but defaults, which is the case of a merchant with no stored record; the
// result must still have the sections in place.
TEST(InfoFormRecord, ARecordWithoutSectionsGetsThemWithNullsForWhatWasNeverLoaded)
{
    const Json saved = info_form_record::build(Json::object(), Json::object(), InfoFormValues{}, {});
    // An expiry date that was never set is written as null, not as an empty string, which keeps
    // "unknown" apart from a cleared text.
    EXPECT_TRUE(saved["legal_person"]["id_card_expire_date"].is_null());
    EXPECT_EQ(saved["extensions"]["openacct_profile"], Json::object());
    EXPECT_EQ(saved["extensions"]["registration_passwords"], Json::object());
    // Members in their fixed order.
    std::vector<std::string> keys;
    // Comparing the keys as a list checks their order as well as their presence, so it relies on a
    // Json type that keeps insertion order.
    for (const auto &[key, value] : saved["extensions"].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"registration_passwords", "openacct_profile", "tiktok_onboarding_profiles"}));
}

// Each rule returns the message to show, or an empty string when the value is acceptable, which is
// why the passing rows expect {}.
TEST(InfoFormValidation, FieldRulesAndTheirMessages)
{
    struct Case {
        // A plain function pointer lets one table drive every rule with this signature;
        // registeredAddress takes three arguments and is checked separately below.
        QString (*rule)(const QString &);
        QString value;
        QString message;
    };
    const Case cases[] = {
        {form_validation::legalName, QStringLiteral("  "), QStringLiteral("请输入法人姓名")},
        {form_validation::legalName, QStringLiteral("王五"), {}},
        {form_validation::phone, {}, QStringLiteral("请输入手机号")},
        {form_validation::phone, QStringLiteral("12800138000"), QStringLiteral("手机号码格式不正确")},
        {form_validation::phone, QStringLiteral("1380013800"), QStringLiteral("手机号码格式不正确")},
        {form_validation::phone, QStringLiteral("138001380001"), QStringLiteral("手机号码格式不正确")},
        {form_validation::phone, QStringLiteral(" 13800138000 "), {}},
        {form_validation::phone, QStringLiteral("１３８００１３８０００"), QStringLiteral("手机号码格式不正确")},
        {form_validation::email, {}, QStringLiteral("请输入法人邮箱")},
        {form_validation::email, QStringLiteral("a@b"), QStringLiteral("邮箱格式不正确")},
        {form_validation::email, QStringLiteral("张@example.com"), QStringLiteral("邮箱格式不正确")},
        {form_validation::email, QStringLiteral("o'brien+shop@mail.example.cn"), QStringLiteral("邮箱格式不正确")},
        {form_validation::email, QStringLiteral("first.last+shop@mail.example.cn"), {}},
        {form_validation::companyName, QStringLiteral(""), QStringLiteral("请输入公司名称")},
        {form_validation::creditCode, {}, QStringLiteral("请输入统一社会信用代码")},
        {form_validation::creditCode, QStringLiteral("91440300ma5g8x2k7q"), QStringLiteral("统一社会信用代码格式不正确")},
        {form_validation::creditCode, QStringLiteral("91440300MA5G8X2K7I"), QStringLiteral("统一社会信用代码格式不正确")},
        {form_validation::creditCode, QStringLiteral("91440300MA5G8X2K7"), QStringLiteral("统一社会信用代码格式不正确")},
        {form_validation::creditCode, QStringLiteral("91440300MA5G8X2K7Q"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rule(c.value), c.message) << str(c.value);

    EXPECT_EQ(form_validation::registeredAddress(QStringLiteral("广东省"), QStringLiteral("深圳市"), QString()),
              QStringLiteral("请输入注册地址"));
    // Province and city may be the same name, as they are for a municipality such as 北京市; only a
    // missing part is an error.
    EXPECT_TRUE(form_validation::registeredAddress(QStringLiteral("北京市"), QStringLiteral("北京市"),
                                                   QStringLiteral("朝阳区"))
                    .isEmpty());
}

// A draft may be incomplete, so empty fields pass here although the single-field rules reject
// them.
TEST(InfoFormValidation, DraftChecksOnlyWhatIsFilledInAndStopsAtTheFirstProblem)
{
    using form_validation::draftProblem;
    EXPECT_TRUE(draftProblem({}, {}, {}).isEmpty());
    // All three values are bad, and the phone's message wins; with the phone left empty the
    // email's comes next, then the credit code's. The code's message also states the 18-character
    // length, unlike the one from the field rule.
    EXPECT_EQ(draftProblem(QStringLiteral("123"), QStringLiteral("bad"), QStringLiteral("x")),
              QStringLiteral("手机号码格式不正确"));
    EXPECT_EQ(draftProblem({}, QStringLiteral("bad"), QStringLiteral("x")), QStringLiteral("邮箱格式不正确"));
    EXPECT_EQ(draftProblem({}, {}, QStringLiteral("91440300ma5g8x2k7q")),
              QStringLiteral("统一社会信用代码格式不正确（应为18位）"));
}

// Covers how an uploaded file is matched to its slot, and the upload key, extensions and OCR type
// derived from a slot.
TEST(UploadSlots, FilesFindTheirSlotByKeyOrChineseLabelInBackendOrder)
{
    auto file = [](const char *id, const char *field, const char *scope = "common") {
        UploadFileModel model;
        model.id = QString::fromUtf8(id);
        model.fileType = QString::fromUtf8(field);
        model.scope = QString::fromUtf8(scope);
        return model;
    };
    // File 1 has the right label but the tiktok scope, so it is passed over. File 2 matches once
    // its spaces are trimmed, and it beats file 3, which uses the exact key, because list order
    // decides and not the kind of match.
    const QList<UploadFileModel> files{file("1", "营业执照", "tiktok"), file("2", " 营业执照 "), file("3", "license"),
                                       file("4", "手持营业执照"), file("5", "idBack")};
    const UploadSlot &license = *upload_slots::byKey(QStringLiteral("license"));
    const UploadSlot &holding = *upload_slots::byKey(QStringLiteral("lazadaHoldingLicense"));
    const UploadSlot &idBack = *upload_slots::byKey(QStringLiteral("idBack"));
    const UploadSlot &idFront = *upload_slots::byKey(QStringLiteral("idFront"));
    EXPECT_EQ(upload_slots::fileForSlot(license, files)->id, QStringLiteral("2"));
    // A Lazada file under its Chinese name does not fill the Lazada slot.
    EXPECT_FALSE(upload_slots::fileForSlot(holding, files).has_value());
    EXPECT_EQ(upload_slots::fileForSlot(idBack, files)->id, QStringLiteral("5"));
    EXPECT_FALSE(upload_slots::fileForSlot(idFront, files).has_value());

    EXPECT_EQ(upload_slots::slotUploadKey(license), QStringLiteral("license:image"));
    // The suffix goes with the accepted types: this slot also takes pdf and is a document, while
    // license takes pictures only and is an image.
    EXPECT_EQ(upload_slots::slotUploadKey(holding), QStringLiteral("lazadaHoldingLicense:document"));
    EXPECT_EQ(upload_slots::allowedExtensions(license), QStringList({"jpg", "jpeg", "png"}));
    EXPECT_EQ(upload_slots::allowedExtensions(holding), QStringList({"pdf", "jpg", "jpeg", "png"}));
    EXPECT_EQ(upload_slots::allowedExtensions(*upload_slots::byKey(QStringLiteral("shopeeVideo"))),
              QStringList({"mp4", "mov", "webm"}));
    EXPECT_EQ(upload_slots::ocrTypeForSlot(idFront), QStringLiteral("id_card_front"));
    // An empty type means the slot has no OCR: of the two ID card sides, only the front has one.
    EXPECT_TRUE(upload_slots::ocrTypeForSlot(idBack).isEmpty());
}
