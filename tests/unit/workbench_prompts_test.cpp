// The workbench's prompt rules: which cards show, and every text the selector, the waiting prompt,
// the browser hint and the failure explanation can show, with their first-match order.

#include "pages/workbench_page/workbench_prompts.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace WorkbenchPrompts;
using Status = WorkbenchSessionStatus;

namespace {

// Returns an optional so a step can go straight into `screen()` or a case table next to
// `std::nullopt`. Without a name argument `stepName` is a null QString, so such a row can only
// match on its code.
std::optional<WorkbenchCurrentStep> step(const QString &code, const QString &name = {})
{
    WorkbenchCurrentStep s;
    s.stepCode = code;
    s.stepName = name;
    return s;
}

// Each enumerator stands for one label and options pair in `flowOf()`. A new kind needs its own
// case there, otherwise it ends up with the value-initialized flow after the switch.
enum class Kind { tiktokStore, tiktokPlain, lazada, shopee, openAccount, lianlianBinding, storeTest };

// Goes through `fromPlatform()` instead of setting the flags by hand, so the fixtures follow the
// same label and option parsing that the first test checks. If that parsing breaks, the tests
// built on `screen()` can fail with it, so read the DerivesConditions test first.
WorkbenchFlow flowOf(Kind kind)
{
    switch (kind) {
    case Kind::tiktokStore:
        return WorkbenchFlow::fromPlatform(QStringLiteral("TikTok"), Json{{"flow", "shop_onboarding"}});
    case Kind::tiktokPlain:
        // Same label as `tiktokStore`. Only the absent `flow` option keeps this from being a store
        // opening, which lets later rows compare the two TikTok variants.
        return WorkbenchFlow::fromPlatform(QStringLiteral("TikTok"), Json::object());
    case Kind::lazada:
        return WorkbenchFlow::fromPlatform(QStringLiteral("Lazada"), Json::object());
    case Kind::shopee:
        return WorkbenchFlow::fromPlatform(QStringLiteral("Shopee"), Json::object());
    case Kind::openAccount:
        return WorkbenchFlow::fromPlatform(QStringLiteral("OpenAcct"), Json::object());
    case Kind::lianlianBinding:
        // Binding is the open-account label plus a non-blank `bindPlatform`. Which platform it
        // names makes no difference to the flag: the derivation table gets the same result from
        // the number 7.
        return WorkbenchFlow::fromPlatform(QStringLiteral("OpenAcct"), Json{{"bindPlatform", "shopee"}});
    case Kind::storeTest:
        // The Shopee label is incidental. The `flow` option alone selects the test flow, as the
        // "Other" rows of the derivation table show.
        return WorkbenchFlow::fromPlatform(QStringLiteral("Shopee"), Json{{"flow", "shop_onboarding_test"}});
    }
    // Reached only by a value outside the enumerators. It keeps a return on every path.
    return {};
}

// The options that built the flow are not copied into `s.options`, so the state carries the parsed
// flow but default options. Tests that need options, an error, loading or retry data set those
// fields on the returned state. A null `entryMode` means the user has not chosen yet.
WorkbenchScreenState screen(Kind kind, Status status, std::optional<WorkbenchCurrentStep> current = std::nullopt,
                            const QString &entryMode = {})
{
    WorkbenchScreenState s;
    s.flow = flowOf(kind);
    s.status = status;
    s.currentStep = std::move(current);
    s.entryMode = entryMode;
    return s;
}

} // namespace

// Covers the parsing that everything else rests on. Lazada and open-account labels match whatever
// their case, and "MyLAZADA" shows that Lazada may be just part of the label.
TEST(WorkbenchPromptFlow, DerivesConditionsFromLabelAndOptions)
{
    struct Case {
        const char *label;
        Json options;
        // Rows fill these flags by position, so a reordering here silently changes the meaning of
        // every row below.
        bool tiktokStore, lazada, openAccount, binding, test, entrySupported;
    };
    // An option can be present and still not count. For `bindPlatform`, " shopee " and 7 turn
    // binding on, while null and two spaces leave it off. Options also need the right label:
    // `bindPlatform` on Shopee changes nothing, and `shop_onboarding` on Shopee does not make it a
    // TikTok store opening.
    const std::vector<Case> cases = {
        {"TikTok", Json{{"flow", "shop_onboarding"}}, true, false, false, false, false, true},
        {"tiktok-cn", Json::object(), false, false, false, false, false, false},
        {"MyLAZADA", Json::object(), false, true, false, false, false, true},
        {"Shopee", Json::object(), false, false, false, false, false, true},
        {"OpenAcct", Json::object(), false, false, true, false, false, true},
        // Options are trimmed text; an empty one is absent.
        {"TikTok", Json{{"flow", " shop_onboarding\t"}}, true, false, false, false, false, true},
        {"Other", Json{{"flow", " shop_onboarding_test "}}, false, false, false, false, true, false},
        {"openacct", Json{{"bindPlatform", " shopee "}}, false, false, true, true, false, true},
        {"openacct", Json{{"bindPlatform", 7}}, false, false, true, true, false, true},
        {"openacct", Json{{"bindPlatform", nullptr}}, false, false, true, false, false, true},
        {"openacct", Json{{"bindPlatform", "  "}}, false, false, true, false, false, true},
        {"Shopee", Json{{"bindPlatform", "x"}}, false, false, false, false, false, true},
        {"Shopee", Json{{"flow", "shop_onboarding"}}, false, false, false, false, false, true},
        {"Other", Json{{"flow", "shop_onboarding_test"}}, false, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        // Several rows share a label, so the trace adds the dumped options to tell a failing row
        // apart.
        SCOPED_TRACE(std::string(c.label) + " " + c.options.dump());
        const WorkbenchFlow f = WorkbenchFlow::fromPlatform(QString::fromUtf8(c.label), c.options);
        EXPECT_EQ(f.tiktokStoreOpening, c.tiktokStore);
        EXPECT_EQ(f.lazada, c.lazada);
        EXPECT_EQ(f.openAccount, c.openAccount);
        EXPECT_EQ(f.lianlianBinding, c.binding);
        EXPECT_EQ(f.storeOpeningTest, c.test);
        // Entry selection is a separate answer from the flags. Shopee sets none of the five and
        // still supports it, while "Other" in the test flow sets one and does not.
        EXPECT_EQ(f.entrySelectionSupported(), c.entrySupported);
    }
}

// Checks two predicates on the same step. Every selection step in the table is also a TikTok
// waiting step, even with a Shopee or Lazada code, but the login, wait-entry, manual-register and
// challenge codes count only for waiting.
TEST(WorkbenchPromptSteps, EntrySelectionAndTikTokWaitingSteps)
{
    struct Case {
        std::optional<WorkbenchCurrentStep> step;
        bool selection;
        bool tiktokWaiting;
    };
    // A step qualifies by its trimmed code or by a phrase inside its name. Code "X" with a name
    // that contains 登录已有账号 is a selection step, and so is an empty code with 注册新账号. The license
    // upload row shows that the TikTok prefix alone is not enough.
    const std::vector<Case> cases = {
        {std::nullopt, false, false},
        {step(QStringLiteral("  SHOPEE_SELECT_ENTRY_MODE ")), true, true},
        {step(QStringLiteral("TIKTOK_ONBOARDING_SELECT_ENTRY_MODE")), true, true},
        {step(QStringLiteral("OPENACCT_SELECT_ENTRY_MODE")), true, true},
        {step(QStringLiteral("LAZADA_ONBOARDING_SELECT_ENTRY_MODE")), true, true},
        // Codes compare exactly, case included.
        {step(QStringLiteral("shopee_select_entry_mode")), false, false},
        {step(QStringLiteral("X"), QStringLiteral(u"请选择：登录已有账号")), true, true},
        {step(QStringLiteral(""), QStringLiteral(u"  注册新账号")), true, true},
        {step(QStringLiteral("TIKTOK_ONBOARDING_LOGIN")), false, true},
        {step(QStringLiteral(" TIKTOK_ONBOARDING_WAIT_ENTRY ")), false, true},
        {step(QStringLiteral("TIKTOK_ONBOARDING_REGISTER_MANUAL")), false, true},
        {step(QStringLiteral("TIKTOK_ONBOARDING_MANUAL_CHALLENGE")), false, true},
        {step(QStringLiteral("TIKTOK_ONBOARDING_UPLOAD_LICENSE"), QStringLiteral(u"上传营业执照")), false, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Rows carry no label, so the trace is the index from zero: 5 is the lower-case Shopee
        // code.
        SCOPED_TRACE(i);
        EXPECT_EQ(_isEntryModeSelectionStep(cases[i].step), cases[i].selection);
        EXPECT_EQ(_isTikTokEntryModeWaitingStep(cases[i].step), cases[i].tiktokWaiting);
    }
}

// Selector and waiting prompt depend on flow, status, step and entry mode together. In these rows
// an empty entry mode can bring up the selector and a chosen one can bring up the prompt, and no
// row shows both.
TEST(WorkbenchPromptVisibility, SelectorPromptAndHint)
{
    // The three steps differ in what they trigger: the challenge is a TikTok waiting step, the
    // license upload is neither kind, and the Shopee entry code is an entry selection step.
    const auto challenge = step(QStringLiteral("TIKTOK_ONBOARDING_MANUAL_CHALLENGE"));
    const auto license = step(QStringLiteral("TIKTOK_ONBOARDING_UPLOAD_LICENSE"));
    const auto shopeeEntry = step(QStringLiteral("SHOPEE_SELECT_ENTRY_MODE"));
    struct Case {
        const char *what;
        WorkbenchScreenState state;
        bool selector;
        bool prompt;
    };
    // A TikTok store opening offers the selector early, while idle or running and without any
    // step, and drops it once the session has failed, stopped or succeeded. Shopee and plain
    // TikTok offer it only while waiting at an entry step. With a mode chosen, the store flow
    // prompts only when it waits at a TikTok waiting step, so the license step gets none, whereas
    // open-account prompts even at that license step and Lazada without any step.
    const std::vector<Case> cases = {
        {"shopee waiting without entry mode", screen(Kind::shopee, Status::waitingUser, shopeeEntry), true, false},
        {"shopee running without entry mode", screen(Kind::shopee, Status::running, shopeeEntry), false, false},
        {"tiktok store: selector while running", screen(Kind::tiktokStore, Status::running), true, false},
        {"tiktok store: selector while idle", screen(Kind::tiktokStore, Status::idle), true, false},
        {"tiktok store: none once failed", screen(Kind::tiktokStore, Status::failed), false, false},
        {"tiktok store: none once stopped", screen(Kind::tiktokStore, Status::stopped), false, false},
        {"tiktok store: none once succeeded", screen(Kind::tiktokStore, Status::success), false, false},
        {"tiktok store preset, waiting at challenge",
         screen(Kind::tiktokStore, Status::waitingUser, challenge, QStringLiteral("login")), false, true},
        {"tiktok store preset, waiting at another step",
         screen(Kind::tiktokStore, Status::waitingUser, license, QStringLiteral("login")), false, false},
        {"tiktok store preset, running at challenge",
         screen(Kind::tiktokStore, Status::running, challenge, QStringLiteral("login")), false, false},
        {"plain tiktok waits at an entry step", screen(Kind::tiktokPlain, Status::waitingUser, shopeeEntry), true, false},
        {"plain tiktok waits elsewhere", screen(Kind::tiktokPlain, Status::waitingUser, license), false, false},
        {"plain tiktok with mode at an entry step",
         screen(Kind::tiktokPlain, Status::waitingUser, shopeeEntry, QStringLiteral("signup")), false, true},
        {"open-account with mode waits anywhere",
         screen(Kind::openAccount, Status::waitingUser, license, QStringLiteral("signup")), false, true},
        {"lazada with mode, no step", screen(Kind::lazada, Status::waitingUser, std::nullopt, QStringLiteral("login")),
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const WorkbenchCardVisibility v = visibility(c.state);
        EXPECT_EQ(v.entrySelector, c.selector);
        EXPECT_EQ(v.waitingPrompt, c.prompt);
        // The hint is the exact complement of the waiting prompt, so the user sees one of the two
        // and never both. The selector does not hide it: the first row shows selector and hint
        // together.
        EXPECT_EQ(v.browserHint, !c.prompt);
    }
}

// Two cards with unrelated conditions, tested together because both depend on the flow plus one
// further input: options for the credential card, the current step for the warehouse selector.
TEST(WorkbenchPromptVisibility, CredentialCardAndWarehouseSelector)
{
    struct Case {
        const char *what;
        Kind kind;
        Json options;
        std::optional<WorkbenchCurrentStep> step;
        bool credential;
        bool warehouse;
    };
    // Either email or password is enough for the credential card, but blank or null text counts as
    // missing and a plain TikTok flow never gets it here. The warehouse step code is trimmed and
    // matched in any case, unlike the entry step codes above, which compare exactly. The last row
    // shows that the right code on a Shopee flow is still not enough.
    const std::vector<Case> cases = {
        {"tiktok store with email", Kind::tiktokStore, Json{{"registrationEmail", "a@b.c"}}, std::nullopt, true, false},
        {"tiktok store with password only", Kind::tiktokStore, Json{{"registrationPassword", "pw"}}, std::nullopt, true,
         false},
        {"tiktok store with empty texts", Kind::tiktokStore,
         Json{{"registrationEmail", ""}, {"registrationPassword", nullptr}}, std::nullopt, false, false},
        {"tiktok store with blank texts", Kind::tiktokStore,
         Json{{"registrationEmail", "  "}, {"registrationPassword", "\t"}}, std::nullopt, false, false},
        {"plain tiktok with email", Kind::tiktokPlain, Json{{"registrationEmail", "a@b.c"}}, std::nullopt, false, false},
        {"lazada at store information, any case", Kind::lazada, Json::object(),
         step(QStringLiteral(" lazada_onboarding_store_information ")), false, true},
        {"lazada elsewhere", Kind::lazada, Json::object(), step(QStringLiteral("LAZADA_ONBOARDING_SELECT_ENTRY_MODE")),
         false, false},
        {"lazada without step", Kind::lazada, Json::object(), std::nullopt, false, false},
        {"shopee at the lazada code", Kind::shopee, Json::object(),
         step(QStringLiteral("LAZADA_ONBOARDING_STORE_INFORMATION")), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Status is running and the entry mode empty in every row, so differences in the result
        // come only from flow, options and step.
        WorkbenchScreenState s = screen(c.kind, Status::running, c.step);
        // Replaces the options but leaves the parsed flow alone. The TikTok store rows have no
        // `flow` key here and still count as store openings, because that decision is read from
        // `s.flow`.
        s.options = c.options;
        const WorkbenchCardVisibility v = visibility(s);
        EXPECT_EQ(v.credentialCard, c.credential);
        EXPECT_EQ(v.warehouseSelector, c.warehouse);
    }
}

// Store opening flows, TikTok store and Lazada, speak of a route for opening a shop; the others
// speak of a way to enter.
TEST(WorkbenchPromptTexts, SelectorTitleAndDescription)
{
    EXPECT_EQ(entrySelectorTitle(flowOf(Kind::tiktokStore)), QStringLiteral("请选择开店路线"));
    EXPECT_EQ(entrySelectorTitle(flowOf(Kind::lazada)), QStringLiteral("请选择开店路线"));
    EXPECT_EQ(entrySelectorTitle(flowOf(Kind::shopee)), QStringLiteral("请选择进入方式"));
    // Plain TikTok falls back to the general title, so the label alone does not select the store
    // wording.
    EXPECT_EQ(entrySelectorTitle(flowOf(Kind::tiktokPlain)), QStringLiteral("请选择进入方式"));
    EXPECT_EQ(entrySelectorDescription(flowOf(Kind::tiktokStore)),
              QStringLiteral("先选择本次要走“登录已有账号”还是“注册新账号”。浏览器会按你的选择进入对应 TikTok 页面，日志会继续保留在下方。"));
    EXPECT_EQ(entrySelectorDescription(flowOf(Kind::lazada)),
              QStringLiteral("先选择本次要走“登录已有账号”还是“注册新账号”。浏览器会按你的选择进入 Lazada 企业跨境页面，日志会继续保留在下方。"));
    // The general description names no platform, because it has to fit flows without a text of
    // their own.
    EXPECT_EQ(entrySelectorDescription(flowOf(Kind::openAccount)),
              QStringLiteral("直接在当前工作台选择路线。浏览器会按你的选择跳到登录页或注册页，日志会继续保留在下方。"));
}

// Pins the order in which rules are tried for a TikTok store session, then the login and signup
// texts of the other flows. Several rows satisfy more than one rule on purpose, so swapping two
// rules makes a row fail.
TEST(WorkbenchPromptTexts, WaitingPromptFirstMatch)
{
    // Close to the shop entry text of the browser hint but not the same sentence. The two are
    // separate strings, so an edit to one must not be copied blindly to the other.
    const QString tiktokShopEntry = QStringLiteral("TikTok 已进入开店流程页。脚本会继续自动检测并推进；只有页面确实需要你人工处理时才接管。若长时间仍未继续，再点「继续执行」。");
    const QString tiktokLoginPage = QStringLiteral("TikTok 已跳到登录页。脚本会继续自动填入邮箱密码；如果页面停在验证码或安全验证，处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。");
    const QString tiktokChallenge = QStringLiteral("脚本会先在左侧自动填入 TikTok 邮箱和密码，并尝试点击登录。只有验证码或安全验证需要你处理。验证完成或页面跳转后，系统会自动检测并继续；若长时间未继续，再点「继续执行」。");
    const QString tiktokLogin = QStringLiteral("TikTok 登录路线默认会自动继续推进。只有验证码、安全验证或少数需要人工确认的页面才需要你处理；若长时间仍未继续，再点「继续执行」。");
    const QString tiktokRegister = QStringLiteral("TikTok 注册路线会自动填写并继续推进。只有验证码或安全验证需要你处理；处理完成后系统会自动继续，若长时间未继续，再点「继续执行」。");
    // Binding and Shopee sessions share this signup text, so a change to it shows up in both rows.
    const QString signup = QStringLiteral("请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。");
    const QString wait = QStringLiteral("TIKTOK_ONBOARDING_WAIT_ENTRY");
    const QString login = QStringLiteral("login");
    const QString signupMode = QStringLiteral("signup");
    struct Case {
        const char *what;
        WorkbenchScreenState state;
        QString expected;
    };
    // For a TikTok store the order is: wait-entry code with a shop entry name, wait-entry code
    // with a login name, a login or challenge code or a security check in the name, then the
    // chosen mode. So 登录 验证码 at the wait code gives the login page text despite the captcha, while
    // 开店入口 under code "X" matches none of the first three and falls to the signup text.
    const std::vector<Case> cases = {
        // A name naming both the shop entry and the login page is the shop entry.
        {"wait entry, shop entry and login", screen(Kind::tiktokStore, Status::waitingUser,
                                                    step(QStringLiteral(" TIKTOK_ONBOARDING_WAIT_ENTRY "),
                                                         QStringLiteral(u"开店入口（登录）")),
                                                    login),
         tiktokShopEntry},
        {"wait entry, login with a captcha", screen(Kind::tiktokStore, Status::waitingUser,
                                                    step(wait, QStringLiteral(u"登录 验证码")), signupMode),
         tiktokLoginPage},
        {"wait entry, other name, login mode",
         screen(Kind::tiktokStore, Status::waitingUser, step(wait, QStringLiteral(u"等待")), login), tiktokLogin},
        {"login code beats login mode",
         screen(Kind::tiktokStore, Status::waitingUser, step(QStringLiteral("TIKTOK_ONBOARDING_LOGIN")), login),
         tiktokChallenge},
        {"challenge code", screen(Kind::tiktokStore, Status::waitingUser,
                                  step(QStringLiteral("TIKTOK_ONBOARDING_MANUAL_CHALLENGE")), signupMode),
         tiktokChallenge},
        {"security check named", screen(Kind::tiktokStore, Status::waitingUser,
                                        step(QStringLiteral("X"), QStringLiteral(u"安全验证")), login),
         tiktokChallenge},
        {"shop entry name needs the wait code", screen(Kind::tiktokStore, Status::waitingUser,
                                                       step(QStringLiteral("X"), QStringLiteral(u"开店入口")),
                                                       signupMode),
         tiktokRegister},
        {"no step, signup", screen(Kind::tiktokStore, Status::waitingUser, std::nullopt, signupMode), tiktokRegister},
        {"lazada login", screen(Kind::lazada, Status::waitingUser, std::nullopt, login),
         QStringLiteral("Lazada 已进入登录路线。脚本会自动填写账号并点击登录；验证码或安全验证需要你在左侧完成，完成后系统会继续。")},
        {"lazada signup", screen(Kind::lazada, Status::waitingUser, std::nullopt, signupMode),
         QStringLiteral("Lazada 已进入注册路线。脚本会自动填写企业邮箱、手机号和密码；邮箱验证码、短信验证码或安全验证需要你在左侧完成。")},
        {"binding signup", screen(Kind::lianlianBinding, Status::waitingUser, std::nullopt, signupMode), signup},
        {"shopee signup", screen(Kind::shopee, Status::waitingUser, std::nullopt, signupMode), signup},
        {"binding login", screen(Kind::lianlianBinding, Status::waitingUser, std::nullopt, login),
         QStringLiteral("请在左侧完成连连账号登录或二次验证。脚本会继续进入收款绑定相关页面，一般无需点「继续执行」。若长时间停留，再点「继续执行」。")},
        {"open-account login", screen(Kind::openAccount, Status::waitingUser, std::nullopt, login),
         QStringLiteral("请在左侧完成登录或二次验证。脚本会检测成功并自动继续，一般无需点「继续执行」。若长时间停留，再点「继续执行」。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(waitingPromptText(c.state), c.expected);
    }
}

// The hint has its own rule order, which differs from the waiting prompt for the same TikTok step
// names. A change to one function should be checked against both tables.
TEST(WorkbenchPromptTexts, BrowserHintFirstMatch)
{
    const QString login = QStringLiteral("login");
    const QString signupMode = QStringLiteral("signup");
    const QString wait = QStringLiteral("TIKTOK_ONBOARDING_WAIT_ENTRY");
    // Expected from two different rules: a captcha in the step name, and the TikTok login code
    // without any name.
    const QString tiktokCaptcha = QStringLiteral("脚本已先自动填入 TikTok 邮箱密码并提交登录。现在只需要你在左侧处理验证码或安全验证；验证完成或页面跳转后系统会自动继续。若长时间未继续，再点击「继续执行」。");
    // Must stay identical to the general text in the failure test, because a failed session takes
    // its hint from the failure explanation.
    const QString general = QStringLiteral("流程执行失败。请点击「重新开始」再试一次；若多次失败请联系客服，并提供下方日志。");
    // Takes the state by value, applies the change to that copy and returns it, so a table row can
    // set `loading` or `lastError`, which `screen()` has no parameters for. Both parameters of the
    // inner lambdas are generic because every lambda has its own type.
    auto with = [](WorkbenchScreenState s, auto change) {
        change(s);
        return s;
    };
    struct Case {
        const char *what;
        WorkbenchScreenState state;
        QString expected;
    };
    // Loading comes first, then the test flow, then the last error of an idle session, then the
    // texts by status. The last error comes back untouched, leading space and tags included,
    // whereas a null one falls through to the idle text and a stopped session ignores it. Waiting
    // Lazada and Shopee sessions show the trimmed step name, with a fixed sentence when it is
    // blank; open-account login ignores the name "N".
    const std::vector<Case> cases = {
        {"loading beats the test flow", with(screen(Kind::storeTest, Status::idle), [](auto &s) { s.loading = true; }),
         QStringLiteral("正在连接 Agent...")},
        {"test flow beats the last error",
         with(screen(Kind::storeTest, Status::idle), [](auto &s) { s.lastError = QStringLiteral("boom"); }),
         QStringLiteral("当前为平台开店测试模式：仅验证按钮入口、页面跳转和工作台展示，暂未接入真实开店自动化流程。")},
        {"idle last error shown as given",
         with(screen(Kind::shopee, Status::idle), [](auto &s) { s.lastError = QStringLiteral(" <b>Agent 启动失败</b>"); }),
         QStringLiteral(" <b>Agent 启动失败</b>")},
        {"empty last error while idle", with(screen(Kind::shopee, Status::idle), [](auto &s) { s.lastError = QString(); }),
         QStringLiteral("等待任务启动...")},
        {"last error ignored once stopped",
         with(screen(Kind::shopee, Status::stopped), [](auto &s) { s.lastError = QStringLiteral("boom"); }),
         QStringLiteral("任务已停止。")},
        {"failed explains the error", screen(Kind::shopee, Status::failed), general},
        {"success lazada", screen(Kind::lazada, Status::success),
         QStringLiteral("Lazada 企业跨境入驻流程已完成当前自动化阶段，可以在左侧查看结果。")},
        {"success tiktok store", screen(Kind::tiktokStore, Status::success),
         QStringLiteral("TikTok 一键开店流程已完成当前自动化阶段，可以继续留在左侧页面查看结果，或返回主页。")},
        {"success other", screen(Kind::tiktokPlain, Status::success), QStringLiteral("流程完成，可返回主页。")},
        {"waiting lazada step name", screen(Kind::lazada, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral(u"  填写店铺信息 "))),
         QStringLiteral("填写店铺信息")},
        {"waiting lazada blank name", screen(Kind::lazada, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral("  "))),
         QStringLiteral("请在左侧完成当前 Lazada 企业跨境入驻步骤，完成后点击“继续执行”。")},
        {"waiting open-account signup", screen(Kind::openAccount, Status::waitingUser, std::nullopt, signupMode),
         QStringLiteral("请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。")},
        {"waiting binding login", screen(Kind::lianlianBinding, Status::waitingUser, std::nullopt, login),
         QStringLiteral("请在左侧完成连连账号登录与必要验证。脚本会自动检测验证是否通过并继续执行，一般无需点「继续执行」。仅当页面已明显进入下一环节但右侧仍停留等待时，再点「继续执行」。")},
        {"waiting open-account login", screen(Kind::openAccount, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral("N")), login),
         QStringLiteral("请在左侧完成剩余步骤。若页面已正常进入下一环节仍可点此「继续执行」以解除暂停。")},
        // The captcha rule comes before the login-page rule.
        {"waiting tiktok login page with captcha",
         screen(Kind::tiktokStore, Status::waitingUser, step(wait, QStringLiteral(u"登录页输入验证码")), login), tiktokCaptcha},
        {"waiting tiktok login code", screen(Kind::tiktokStore, Status::waitingUser, step(QStringLiteral(" TIKTOK_ONBOARDING_LOGIN "))),
         tiktokCaptcha},
        // Here the login page comes before the shop entry, unlike the waiting prompt.
        {"waiting tiktok login page", screen(Kind::tiktokStore, Status::waitingUser, step(wait, QStringLiteral(u"开店入口 登录"))),
         QStringLiteral("TikTok 已跳到登录页。脚本会继续自动填入邮箱密码；如果页面停在验证码或安全验证，处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。")},
        {"waiting tiktok shop entry", screen(Kind::tiktokStore, Status::waitingUser, step(wait, QStringLiteral(u"开店入口"))),
         QStringLiteral("TikTok 已进入开店流程页。若页面需要你人工接管，请在左侧处理；系统会继续自动检测并推进。若长时间未继续，再点「继续执行」。")},
        {"waiting tiktok other", screen(Kind::tiktokStore, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral(u"开店入口"))),
         QStringLiteral("当前等待你在左侧接管 TikTok 开店页面，例如验证码、安全验证或实名认证；处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。")},
        {"waiting shopee without step", screen(Kind::shopee, Status::waitingUser),
         QStringLiteral("当前等待人工处理，请在左侧浏览器完成后点击继续执行。")},
        {"waiting shopee blank name", screen(Kind::shopee, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral(" "))),
         QStringLiteral("当前等待人工处理，请在左侧浏览器完成后点击继续执行。")},
        {"waiting shopee step name", screen(Kind::shopee, Status::waitingUser, step(QStringLiteral("X"), QStringLiteral(u"绑定店铺"))),
         QStringLiteral("绑定店铺")},
        {"idle", screen(Kind::shopee, Status::idle), QStringLiteral("等待任务启动...")},
        {"running lazada", screen(Kind::lazada, Status::running),
         QStringLiteral("Agent 正在执行 Lazada 中国企业跨境入驻流程，请留意左侧官方页面。")},
        {"running tiktok store", screen(Kind::tiktokStore, Status::running),
         QStringLiteral("Agent 正在执行 TikTok 一键开店流程；会自动复用 session、处理登录，并继续推进到营业执照上传与资料填写。")},
        {"running shopee", screen(Kind::shopee, Status::running, std::nullopt, login),
         QStringLiteral("浏览器窗口位于左侧 80%，工作台占据右侧 20%。")},
        {"running binding login", screen(Kind::lianlianBinding, Status::running, std::nullopt, login),
         QStringLiteral("Agent 正在执行连连收款绑定流程。登录路线检测到进入账户页后会自动继续，请留意左侧页面变化。")},
        {"running open-account login", screen(Kind::openAccount, Status::running, std::nullopt, login),
         QStringLiteral("Agent 正在执行账号创建与实名认证流程。登录路线检测到进入账户/认证页后会自动继续，通常无需点「继续执行」。")},
        {"running binding signup", screen(Kind::lianlianBinding, Status::running, std::nullopt, signupMode),
         QStringLiteral("Agent 正在左侧浏览器执行连连收款绑定操作，请留意页面变化。")},
        {"running open-account without mode", screen(Kind::openAccount, Status::running),
         QStringLiteral("Agent 正在左侧浏览器执行连连国际账号创建与实名认证操作，请留意页面变化。")},
    };
    for (const Case &c : cases) {
        // For a running session the chosen mode matters only in the open-account family: login
        // gives binding and account creation their own text, while signup or no mode gives the
        // general one. Shopee shows the layout text even with login chosen.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_browserHintMessage(c.state), c.expected);
    }
}

// Turns a raw error into advice. The constants below are declared in the order their rules are
// tried, and many rows contain the trigger words of two rules to fix which one wins.
TEST(WorkbenchPromptTexts, FriendlyFailureFirstMatch)
{
    // Needs both the phrase 等待人工操作 and the word 未完成. The phrase alone falls through to the general
    // text. It is also what remains when such a timeout cannot be retried at the current step.
    const QString restart = QStringLiteral("因长时间没有完成人工操作，本次流程已自动结束。请点击「重新开始」再试一次。");
    // 审核 counts only together with a word for rejection or missing documents, such as 驳回 or 补件.
    // "审核中，验证码错误" therefore gets the captcha advice instead.
    const QString review = QStringLiteral("平台审核未通过，需要按平台要求补充材料。可在左侧页面查看驳回原因，处理后点击「重新开始」。");
    const QString captcha = QStringLiteral("验证码校验没有通过。点击「重新开始」再试一次，本次请留意在左侧页面及时完成验证码。");
    // Browser names compare with case: "Chrome" matches, "chrome crashed" ends in the general
    // text. That is why the access-denied row below spells its error without a browser name.
    const QString browser = QStringLiteral("浏览器出了问题（可能被手动关闭或未安装 Edge/Chrome）。请确认浏览器可用后点击「重新开始」。");
    // Tried before timeout and network, since the same message may contain "timeout" and the code
    // itself begins with a network error prefix. The row uses a lower-case code, so the match does
    // not depend on upper case.
    const QString denied = QStringLiteral("浏览器访问 TikTok 时被本机网络权限拦截。请重新启动客户端后再试；若仍失败，请检查防火墙或代理设置。");
    const QString timeout = QStringLiteral("等待页面响应超时，可能是网络较慢，或页面停在需要人工处理的环节。请点击「重新开始」再试一次。");
    // Comes after timeout, so "网络超时 net::ERR" is reported as a timeout, and before not-found, so
    // "网络异常，未找到按钮" is reported as a network problem.
    const QString network = QStringLiteral("网络连接出了问题。请检查网络后点击「重新开始」。");
    const QString notFound = QStringLiteral("自动化没有在页面上找到预期的内容，可能平台页面临时有变化。请点击「重新开始」再试；若多次失败请联系客服。");
    // Last resort, also used when the error is empty or absent.
    const QString general = QStringLiteral("流程执行失败。请点击「重新开始」再试一次；若多次失败请联系客服，并提供下方日志。");

    struct Case {
        const char *what;
        std::optional<QString> error;
        bool retryable;
        std::optional<QString> retryMode;
        std::optional<QString> retryStepName;
        std::optional<WorkbenchCurrentStep> current;
        QString expected;
    };
    // The retry wording needs `retryable` to be true and the mode to be exactly this value. One
    // row turns off the flag and another uses the mode "restart"; both get the restart text.
    const QString currentStep = QStringLiteral("current_step");
    // The padding is deliberate: the expected text shows 「上传资料」 without the spaces.
    const auto named = step(QStringLiteral("X"), QStringLiteral(u" 上传资料 "));
    // The name in a retry message comes from `retryStepName` first, then from the current step,
    // then from the fixed 当前步骤. So " 填写资料 " wins over the current step, a missing retry name gives
    // 上传资料, and a blank one without a step gives 当前步骤. A retryable step also wins over the error
    // text, so "Timeout 30000ms exceeded" turns into a retry message for 店铺信息, not the timeout
    // advice.
    const std::vector<Case> cases = {
        {"manual wait, retry step", QStringLiteral(u"等待人工操作超时，验证码未完成"), true, currentStep,
         QStringLiteral(u" 填写资料 "), named,
         QStringLiteral("「填写资料」等待超时。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续，不会重新注册或登录。")},
        {"manual wait, current step name", QStringLiteral(u"等待人工操作未完成"), true, currentStep, std::nullopt, named,
         QStringLiteral("「上传资料」等待超时。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续，不会重新注册或登录。")},
        {"manual wait, not retryable", QStringLiteral(u"等待人工操作超时，验证码未完成"), false, currentStep,
         std::nullopt, named, restart},
        {"manual wait, other retry mode", QStringLiteral(u"等待人工操作未完成"), true, QStringLiteral("restart"),
         std::nullopt, named, restart},
        {"only one of the two words", QStringLiteral(u"等待人工操作"), false, std::nullopt, std::nullopt, std::nullopt,
         general},
        // Retrying the step wins over what the error says.
        {"retry step beats the error text", QStringLiteral("Timeout 30000ms exceeded"), true, currentStep,
         QStringLiteral(u"店铺信息"), named,
         QStringLiteral("「店铺信息」执行失败。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续。")},
        {"retry step without any name", std::nullopt, true, currentStep, QStringLiteral("  "), std::nullopt,
         QStringLiteral("「当前步骤」执行失败。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续。")},
        {"review rejected with captcha", QStringLiteral(u"审核被驳回：验证码"), false, std::nullopt, std::nullopt,
         std::nullopt, review},
        {"review needs documents", QStringLiteral(u"审核需补件"), false, std::nullopt, std::nullopt, std::nullopt,
         review},
        {"review alone", QStringLiteral(u"审核中，验证码错误"), false, std::nullopt, std::nullopt, std::nullopt, captcha},
        {"captcha before browser", QStringLiteral(u"浏览器里验证码错误"), false, std::nullopt, std::nullopt,
         std::nullopt, captcha},
        {"browser before access denied", QStringLiteral("Chrome net::ERR_NETWORK_ACCESS_DENIED"), false, std::nullopt,
         std::nullopt, std::nullopt, browser},
        {"browser names are case sensitive", QStringLiteral("chrome crashed"), false, std::nullopt, std::nullopt,
         std::nullopt, general},
        {"access denied before timeout", QStringLiteral("net::err_network_access_denied timeout"), false, std::nullopt,
         std::nullopt, std::nullopt, denied},
        {"timeout in any case", QStringLiteral("Timeout 30000ms exceeded"), false, std::nullopt, std::nullopt,
         std::nullopt, timeout},
        {"timeout before network", QStringLiteral(u"网络超时 net::ERR"), false, std::nullopt, std::nullopt,
         std::nullopt, timeout},
        {"connection reset", QStringLiteral("page.goto: net::ERR_CONNECTION_RESET"), false, std::nullopt, std::nullopt,
         std::nullopt, network},
        {"econnrefused", QStringLiteral("connect ECONNREFUSED 127.0.0.1:17321"), false, std::nullopt, std::nullopt,
         std::nullopt, network},
        {"network before not found", QStringLiteral(u"网络异常，未找到按钮"), false, std::nullopt, std::nullopt,
         std::nullopt, network},
        {"not found", QStringLiteral(u"未找到提交按钮"), false, std::nullopt, std::nullopt, std::nullopt, notFound},
        {"not detected", QStringLiteral(u"未检测到页面"), false, std::nullopt, std::nullopt, std::nullopt, notFound},
        {"empty error", QString(), false, std::nullopt, std::nullopt, std::nullopt, general},
        {"no error", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, general},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkbenchScreenState s = screen(Kind::tiktokStore, Status::failed, c.current);
        // Copies the optional as it is, so an absent error and a present but empty one are tested
        // as separate inputs.
        s.lastError = c.error;
        s.retryable = c.retryable;
        s.retryMode = c.retryMode;
        s.retryStepName = c.retryStepName;
        EXPECT_EQ(_friendlyFailureMessage(s), c.expected);
        // Repeats each row through the hint, which proves that a failed session shows the same
        // explanation there.
        EXPECT_EQ(_browserHintMessage(s), c.expected);
    }
}

// Covers the texts of the credential card, which read the options directly and need no screen
// state.
TEST(WorkbenchPromptCredential, BadgeEmailAndMask)
{
    EXPECT_EQ(credentialBadgeText(Json{{"registrationMode", "LOGIN"}}), QStringLiteral("仅登录"));
    EXPECT_EQ(credentialBadgeText(Json{{"registrationMode", "Register"}}), QStringLiteral("仅注册"));
    // "auto" and a missing mode give the same badge, so the automatic wording is the default and
    // not a value that has to be set.
    EXPECT_EQ(credentialBadgeText(Json{{"registrationMode", "auto"}}), QStringLiteral("自动判断"));
    EXPECT_EQ(credentialBadgeText(Json::object()), QStringLiteral("自动判断"));
    EXPECT_EQ(credentialBadgeText(Json{{"registrationMode", " login "}}), QStringLiteral("仅登录"));

    EXPECT_EQ(credentialEmail(Json{{"registrationEmail", "shop@example.com"}}), QStringLiteral("shop@example.com"));
    // An empty or blank email shows a dash, so the card never has an empty line in its place.
    EXPECT_EQ(credentialEmail(Json{{"registrationEmail", ""}}), QStringLiteral("-"));
    EXPECT_EQ(credentialEmail(Json{{"registrationEmail", "   "}}), QStringLiteral("-"));
    EXPECT_EQ(credentialEmail(Json{{"registrationEmail", " shop@example.com\n"}}), QStringLiteral("shop@example.com"));
    // A missing password is an empty string, not the dash used for the email. QString compares
    // null and empty as equal, so this does not tell the two apart.
    EXPECT_EQ(credentialPassword(Json::object()), QString());

    // The mask length is clamped to 8 through 24, so it reveals the real length only within that
    // range: 5 characters show 8 bullets, 9 show 9, and 25 show 24.
    const std::vector<std::pair<int, int>> lengths = {{0, 8}, {3, 8}, {5, 8}, {8, 8}, {9, 9}, {24, 24}, {25, 24}, {30, 24}};
    for (const auto &[length, bullets] : lengths) {
        SCOPED_TRACE(length);
        const QString masked = maskedPassword(QString(length, QLatin1Char('x')));
        EXPECT_EQ(masked.size(), bullets);
        // Together with the size check this proves that the mask consists of bullets only: a
        // single leftover "x" would make the count smaller than the size.
        EXPECT_EQ(masked.count(QChar(0x2022)), bullets);
    }
}

// A choice yields two option sets. `resumeOptions` holds just what the choice sets, while
// `workingOptions` is the session's current options with those values merged in.
TEST(WorkbenchPromptChoice, EntrySelectionOptions)
{
    // Both addresses are padded so that the open-account block can show the trimming. The sign-in
    // page comes first and the password page second; swapped, each route would get the other's
    // page.
    const WorkbenchEntryPages pages{QStringLiteral(" https://pay.example.com/signin "),
                                    QStringLiteral(" https://pay.example.com/password ")};

    // Shopee signup: only the entry mode is sent.
    {
        WorkbenchScreenState s = screen(Kind::shopee, Status::waitingUser, step(QStringLiteral("SHOPEE_SELECT_ENTRY_MODE")));
        // "shopId" must survive the merge, while the old `passwordPageUrl` must disappear, because
        // a Shopee choice sets no page.
        s.options = Json{{"shopId", "9"}, {"passwordPageUrl", "stale"}};
        const WorkbenchEntryChoice c = _handleEntrySelection(s, QStringLiteral("signup"), pages);
        EXPECT_EQ(c.entryMode, QStringLiteral("signup"));
        // Comparing `dump()` checks key order as well as content, so the order in which keys are
        // inserted is part of what these tests fix.
        EXPECT_EQ(c.resumeOptions.dump(), R"({"entryMode":"signup"})");
        EXPECT_EQ(c.workingOptions.dump(), R"({"shopId":"9","entryMode":"signup"})");
    }
    // TikTok store opening: the registration mode follows the choice.
    {
        WorkbenchScreenState s = screen(Kind::tiktokStore, Status::running);
        // The existing mode "auto" must be overwritten. In the merged result `registrationMode`
        // keeps its place before the newly added `entryMode`, since replacing a value does not
        // move its key.
        s.options = Json{{"flow", "shop_onboarding"}, {"registrationMode", "auto"}};
        // The route "signup" is sent as registration mode "register", whereas "login" keeps the
        // same word in both keys.
        EXPECT_EQ(_handleEntrySelection(s, QStringLiteral("signup"), pages).resumeOptions.dump(),
                  R"({"entryMode":"signup","registrationMode":"register"})");
        const WorkbenchEntryChoice login = _handleEntrySelection(s, QStringLiteral("login"), pages);
        EXPECT_EQ(login.resumeOptions.dump(), R"({"entryMode":"login","registrationMode":"login"})");
        EXPECT_EQ(login.workingOptions.dump(),
                  R"({"flow":"shop_onboarding","registrationMode":"login","entryMode":"login"})");
    }
    // Lazada sends the warehouse only once one is chosen.
    {
        // `screen()` leaves the warehouse mode unset, so the first call must leave the key out
        // entirely and not send an empty value.
        WorkbenchScreenState s = screen(Kind::lazada, Status::waitingUser);
        EXPECT_EQ(_handleEntrySelection(s, QStringLiteral("login"), pages).resumeOptions.dump(),
                  R"({"entryMode":"login"})");
        s.warehouseMode = QStringLiteral("local");
        const WorkbenchEntryChoice c = _handleEntrySelection(s, QStringLiteral("login"), pages);
        EXPECT_EQ(c.resumeOptions.dump(), R"({"entryMode":"login","lazadaWarehouseMode":"local"})");
        // The default "" lets a missing key fail as a plain mismatch instead of throwing.
        EXPECT_EQ(c.workingOptions.value("lazadaWarehouseMode", ""), "local");
    }
    // Open-account sessions get the trimmed page of their choice.
    {
        // Signup leads to the password page and login to the sign-in page, yet both travel under
        // the same key, `passwordPageUrl`.
        WorkbenchScreenState s = screen(Kind::openAccount, Status::waitingUser);
        EXPECT_EQ(_handleEntrySelection(s, QStringLiteral("signup"), pages).resumeOptions.dump(),
                  R"({"entryMode":"signup","passwordPageUrl":"https://pay.example.com/password"})");
        const WorkbenchEntryChoice login = _handleEntrySelection(s, QStringLiteral("login"), pages);
        EXPECT_EQ(login.resumeOptions.dump(),
                  R"({"entryMode":"login","passwordPageUrl":"https://pay.example.com/signin"})");
        EXPECT_EQ(login.workingOptions.value("passwordPageUrl", ""), "https://pay.example.com/signin");

        // Seeds an address from an earlier choice. With a blank page configured for signup, the
        // key has to be removed, or the session would go on with the old address.
        s.options = Json{{"passwordPageUrl", "https://old"}};
        const WorkbenchEntryChoice blank =
            _handleEntrySelection(s, QStringLiteral("signup"), {pages.signinPageUrl, QStringLiteral("  ")});
        EXPECT_FALSE(blank.workingOptions.contains("passwordPageUrl"));
        EXPECT_EQ(blank.resumeOptions.dump(), R"({"entryMode":"signup"})");
    }
}

// The same split as for the entry choice, with `startOptions` carrying only the warehouse key.
TEST(WorkbenchPromptChoice, WarehouseOptions)
{
    WorkbenchScreenState s = screen(Kind::lazada, Status::waitingUser);
    // Starts with the opposite mode already stored, so the test shows a replacement and not just
    // an insertion, while the earlier entry choice has to stay.
    s.options = Json{{"lazadaWarehouseMode", "local"}, {"entryMode", "login"}};
    const WorkbenchWarehouseChoice c = _selectLazadaWarehouseMode(s, QStringLiteral("unified"));
    EXPECT_EQ(c.warehouseMode, QStringLiteral("unified"));
    EXPECT_EQ(c.startOptions.dump(), R"({"lazadaWarehouseMode":"unified"})");
    // "unified" takes over the place of "local" before `entryMode`, so the key order is unchanged.
    EXPECT_EQ(c.workingOptions.dump(), R"({"lazadaWarehouseMode":"unified","entryMode":"login"})");
}
