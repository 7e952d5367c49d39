/*
 * Decides what the screen shows and says for a given snapshot of the session, without keeping any
 * state of its own. fromPlatform() reduces the platform label and options to flow flags;
 * visibility() picks the cards from them, and the text functions choose a sentence by flow,
 * status, step and error. Most of these are chains in which the first match wins, so the order of
 * the tests is part of the behaviour. The two selection functions at the end build new option
 * objects for the caller and leave the snapshot untouched.
 */
#include "pages/workbench_page/workbench_prompts.h"

#include <algorithm>

namespace {

using Status = WorkbenchSessionStatus;

// An option as trimmed text; empty stands for absent.
QString optionText(const Json &options, std::string_view key) { return json_read::text(options, key); }

// A missing step and a blank code both give an empty string, so callers can compare without
// checking for a step first.
QString stepCode(const std::optional<WorkbenchCurrentStep> &step)
{
    return step ? step->stepCode.trimmed() : QString();
}

QString stepName(const std::optional<WorkbenchCurrentStep> &step)
{
    return step ? step->stepName.trimmed() : QString();
}

// Exact match: an empty or unknown entry mode counts as not being a login, and gets the
// registration texts.
bool isLogin(const WorkbenchScreenState &state) { return state.entryMode == QStringLiteral("login"); }

QString trimmedError(const WorkbenchScreenState &state)
{
    return state.lastError ? state.lastError->trimmed() : QString();
}

bool retriesCurrentStep(const WorkbenchScreenState &state)
{
    return state.retryable && state.retryMode == QStringLiteral("current_step");
}

// Steps are recognised by code and by words in their name. The two entry-waiting cases come first,
// so such a step whose name mentions both login and a verification code gets the login page text.
// Only when no step matches does the chosen route decide.
QString tiktokWaitingPrompt(const WorkbenchScreenState &state)
{
    const QString code = stepCode(state.currentStep);
    const QString name = stepName(state.currentStep);
    const bool waitEntry = code == QStringLiteral("TIKTOK_ONBOARDING_WAIT_ENTRY");
    if (waitEntry && name.contains(QStringLiteral("开店入口")))
        return QStringLiteral("TikTok 已进入开店流程页。脚本会继续自动检测并推进；只有页面确实需要你人工处理时才接管。若长时间仍未继续，再点「继续执行」。");
    if (waitEntry && name.contains(QStringLiteral("登录")))
        return QStringLiteral("TikTok 已跳到登录页。脚本会继续自动填入邮箱密码；如果页面停在验证码或安全验证，处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。");
    if (code == QStringLiteral("TIKTOK_ONBOARDING_MANUAL_CHALLENGE") || code == QStringLiteral("TIKTOK_ONBOARDING_LOGIN")
        || name.contains(QStringLiteral("验证码")) || name.contains(QStringLiteral("安全验证")))
        return QStringLiteral("脚本会先在左侧自动填入 TikTok 邮箱和密码，并尝试点击登录。只有验证码或安全验证需要你处理。验证完成或页面跳转后，系统会自动检测并继续；若长时间未继续，再点「继续执行」。");
    if (isLogin(state))
        return QStringLiteral("TikTok 登录路线默认会自动继续推进。只有验证码、安全验证或少数需要人工确认的页面才需要你处理；若长时间仍未继续，再点「继续执行」。");
    return QStringLiteral("TikTok 注册路线会自动填写并继续推进。只有验证码或安全验证需要你处理；处理完成后系统会自动继续，若长时间未继续，再点「继续执行」。");
}

// Reached only while the session waits for the user. Since visibility() hides the hint card
// whenever the waiting prompt shows, on screen this serves the waiting steps that prompt does not
// cover.
QString waitingUserHint(const WorkbenchScreenState &state)
{
    const WorkbenchFlow &flow = state.flow;
    const QString name = stepName(state.currentStep);
    if (flow.lazada) {
        // For Lazada the step's own name serves as the instruction; the general sentence stands in
        // when it is blank.
        if (!name.isEmpty())
            return name;
        return QStringLiteral("请在左侧完成当前 Lazada 企业跨境入驻步骤，完成后点击“继续执行”。");
    }
    if (flow.openAccount) {
        if (!isLogin(state))
            return QStringLiteral("请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。");
        if (flow.lianlianBinding)
            return QStringLiteral("请在左侧完成连连账号登录与必要验证。脚本会自动检测验证是否通过并继续执行，一般无需点「继续执行」。仅当页面已明显进入下一环节但右侧仍停留等待时，再点「继续执行」。");
        return QStringLiteral("请在左侧完成剩余步骤。若页面已正常进入下一环节仍可点此「继续执行」以解除暂停。");
    }
    if (flow.tiktokStoreOpening) {
        const QString code = stepCode(state.currentStep);
        const bool waitEntry = code == QStringLiteral("TIKTOK_ONBOARDING_WAIT_ENTRY");
        // Verification words are tested before the entry-waiting cases here, unlike in
        // tiktokWaitingPrompt(): an entry-waiting step named 登录验证码 gets this text, but the login
        // page text there.
        if (code == QStringLiteral("TIKTOK_ONBOARDING_LOGIN") || name.contains(QStringLiteral("输入验证码"))
            || name.contains(QStringLiteral("验证码")) || name.contains(QStringLiteral("安全验证")))
            return QStringLiteral("脚本已先自动填入 TikTok 邮箱密码并提交登录。现在只需要你在左侧处理验证码或安全验证；验证完成或页面跳转后系统会自动继续。若长时间未继续，再点击「继续执行」。");
        if (waitEntry && name.contains(QStringLiteral("登录")))
            return QStringLiteral("TikTok 已跳到登录页。脚本会继续自动填入邮箱密码；如果页面停在验证码或安全验证，处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。");
        if (waitEntry && name.contains(QStringLiteral("开店入口")))
            return QStringLiteral("TikTok 已进入开店流程页。若页面需要你人工接管，请在左侧处理；系统会继续自动检测并推进。若长时间未继续，再点「继续执行」。");
        return QStringLiteral("当前等待你在左侧接管 TikTok 开店页面，例如验证码、安全验证或实名认证；处理完成后系统会自动继续。若长时间未继续，再点「继续执行」。");
    }
    if (name.isEmpty())
        return QStringLiteral("当前等待人工处理，请在左侧浏览器完成后点击继续执行。");
    return name;
}

QString runningHint(const WorkbenchScreenState &state)
{
    const WorkbenchFlow &flow = state.flow;
    if (flow.lazada)
        return QStringLiteral("Agent 正在执行 Lazada 中国企业跨境入驻流程，请留意左侧官方页面。");
    if (flow.tiktokStoreOpening)
        return QStringLiteral("Agent 正在执行 TikTok 一键开店流程；会自动复用 session、处理登录，并继续推进到营业执照上传与资料填写。");
    // Catches every flow without a text of its own, so the lines below deal with account opening
    // alone.
    if (!flow.openAccount)
        return QStringLiteral("浏览器窗口位于左侧 80%，工作台占据右侧 20%。");
    if (isLogin(state)) {
        if (flow.lianlianBinding)
            return QStringLiteral("Agent 正在执行连连收款绑定流程。登录路线检测到进入账户页后会自动继续，请留意左侧页面变化。");
        return QStringLiteral("Agent 正在执行账号创建与实名认证流程。登录路线检测到进入账户/认证页后会自动继续，通常无需点「继续执行」。");
    }
    if (flow.lianlianBinding)
        return QStringLiteral("Agent 正在左侧浏览器执行连连收款绑定操作，请留意页面变化。");
    return QStringLiteral("Agent 正在左侧浏览器执行连连国际账号创建与实名认证操作，请留意页面变化。");
}

} // namespace

// The label is matched in lower case and by substring, so "TikTok" sets `tiktok`; with the flow
// option "shop_onboarding" it also sets `tiktokStoreOpening`. The platform flags are tested
// independently, so a label naming two platforms sets both, and the order of tests in the text
// functions then decides.
WorkbenchFlow WorkbenchFlow::fromPlatform(const QString &platformLabel, const Json &options)
{
    const QString label = platformLabel.toLower();
    WorkbenchFlow flow;
    flow.tiktok = label.contains(QStringLiteral("tiktok"));
    flow.shopee = label.contains(QStringLiteral("shopee"));
    flow.lazada = label.contains(QStringLiteral("lazada"));
    flow.openAccount = label.contains(QStringLiteral("openacct"));
    const QString flowOption = optionText(options, "flow");
    // Compares the whole value, so "shop_onboarding_test" sets only the test flag below, which
    // does not depend on the platform.
    flow.tiktokStoreOpening = flow.tiktok && flowOption == QStringLiteral("shop_onboarding");
    flow.storeOpeningTest = flowOption == QStringLiteral("shop_onboarding_test");
    // Any non-blank `bindPlatform` is enough; its value is not looked at, and it counts only for
    // account opening.
    flow.lianlianBinding = flow.openAccount && !optionText(options, "bindPlatform").isEmpty();
    return flow;
}

namespace WorkbenchPrompts {

bool _isEntryModeSelectionStep(const std::optional<WorkbenchCurrentStep> &step)
{
    if (!step)
        return false;
    const QString code = stepCode(step);
    if (code == QStringLiteral("TIKTOK_ONBOARDING_SELECT_ENTRY_MODE") || code == QStringLiteral("OPENACCT_SELECT_ENTRY_MODE")
        || code == QStringLiteral("SHOPEE_SELECT_ENTRY_MODE") || code == QStringLiteral("LAZADA_ONBOARDING_SELECT_ENTRY_MODE"))
        return true;
    // Fallback for steps whose code is not listed above: the wording of either route in the name
    // marks a selection step.
    const QString name = stepName(step);
    return name.contains(QStringLiteral("登录已有账号")) || name.contains(QStringLiteral("注册新账号"));
}

// Wider than the selection test: it also accepts the login, entry-waiting, manual registration and
// challenge steps, which come after a route has been chosen.
bool _isTikTokEntryModeWaitingStep(const std::optional<WorkbenchCurrentStep> &step)
{
    if (_isEntryModeSelectionStep(step))
        return true;
    const QString code = stepCode(step);
    return code == QStringLiteral("TIKTOK_ONBOARDING_LOGIN") || code == QStringLiteral("TIKTOK_ONBOARDING_WAIT_ENTRY")
        || code == QStringLiteral("TIKTOK_ONBOARDING_REGISTER_MANUAL")
        || code == QStringLiteral("TIKTOK_ONBOARDING_MANUAL_CHALLENGE");
}

// A chosen entry mode always hides the selector. TikTok store opening offers it in any state that
// has not ended, even before the start; the other flows wait for the session to ask. With no mode
// and an idle session, TikTok store opening gives true and Lazada false.
bool shouldShowEntryModeSelector(const WorkbenchScreenState &state)
{
    if (!state.entryMode.isEmpty())
        return false;
    if (state.flow.tiktokStoreOpening)
        return state.status != Status::success && state.status != Status::failed && state.status != Status::stopped;
    return state.status == Status::waitingUser
        && (state.flow.entrySelectionSupported() || _isEntryModeSelectionStep(state.currentStep));
}

// Needs a chosen mode where the selector needs none, so the two can never show together.
bool shouldShowEntryModeWaitingPrompt(const WorkbenchScreenState &state)
{
    if (state.entryMode.isEmpty() || state.status != Status::waitingUser || shouldShowEntryModeSelector(state))
        return false;
    if (state.flow.tiktokStoreOpening)
        return _isTikTokEntryModeWaitingStep(state.currentStep);
    return state.flow.entrySelectionSupported() || _isEntryModeSelectionStep(state.currentStep);
}

WorkbenchCardVisibility visibility(const WorkbenchScreenState &state)
{
    WorkbenchCardVisibility v;
    v.entrySelector = shouldShowEntryModeSelector(state);
    v.waitingPrompt = shouldShowEntryModeWaitingPrompt(state);
    // Exactly one of the hint and the waiting prompt is visible, so their instructions never
    // compete.
    v.browserHint = !v.waitingPrompt;
    // Either credential alone is enough to show the card; the missing email is then drawn as "-".
    v.credentialCard = state.flow.tiktokStoreOpening
        && (!optionText(state.options, "registrationEmail").isEmpty()
            || !optionText(state.options, "registrationPassword").isEmpty());
    // This code is compared in upper case, so its letter case does not matter here, unlike in the
    // other step tests.
    v.warehouseSelector = state.flow.lazada
        && stepCode(state.currentStep).toUpper() == QStringLiteral("LAZADA_ONBOARDING_STORE_INFORMATION");
    return v;
}

QString entrySelectorTitle(const WorkbenchFlow &flow)
{
    if (flow.tiktokStoreOpening || flow.lazada)
        return QStringLiteral("请选择开店路线");
    return QStringLiteral("请选择进入方式");
}

QString entrySelectorDescription(const WorkbenchFlow &flow)
{
    if (flow.tiktokStoreOpening)
        return QStringLiteral("先选择本次要走“登录已有账号”还是“注册新账号”。浏览器会按你的选择进入对应 TikTok 页面，日志会继续保留在下方。");
    if (flow.lazada)
        return QStringLiteral("先选择本次要走“登录已有账号”还是“注册新账号”。浏览器会按你的选择进入 Lazada 企业跨境页面，日志会继续保留在下方。");
    return QStringLiteral("直接在当前工作台选择路线。浏览器会按你的选择跳到登录页或注册页，日志会继续保留在下方。");
}

QString waitingPromptText(const WorkbenchScreenState &state)
{
    if (state.flow.tiktokStoreOpening)
        return tiktokWaitingPrompt(state);
    if (state.flow.lazada) {
        if (isLogin(state))
            return QStringLiteral("Lazada 已进入登录路线。脚本会自动填写账号并点击登录；验证码或安全验证需要你在左侧完成，完成后系统会继续。");
        return QStringLiteral("Lazada 已进入注册路线。脚本会自动填写企业邮箱、手机号和密码；邮箱验证码、短信验证码或安全验证需要你在左侧完成。");
    }
    // What remains is mainly account opening. Registration is settled first, so the binding text
    // below applies to the login route only.
    if (!isLogin(state))
        return QStringLiteral("请在左侧页面输入验证码和登录密码，点击注册；完成后请点击下方“继续执行”。");
    if (state.flow.lianlianBinding)
        return QStringLiteral("请在左侧完成连连账号登录或二次验证。脚本会继续进入收款绑定相关页面，一般无需点「继续执行」。若长时间停留，再点「继续执行」。");
    return QStringLiteral("请在左侧完成登录或二次验证。脚本会检测成功并自动继续，一般无需点「继续执行」。若长时间停留，再点「继续执行」。");
}

// Loading outranks everything, then test mode, then an error from a session that is still idle;
// only after these does the status choose the text. An old error therefore stays hidden while a
// new connection is being made.
QString _browserHintMessage(const WorkbenchScreenState &state)
{
    if (state.loading)
        return QStringLiteral("正在连接 Agent...");
    if (state.flow.storeOpeningTest)
        return QStringLiteral("当前为平台开店测试模式：仅验证按钮入口、页面跳转和工作台展示，暂未接入真实开店自动化流程。");
    // An idle session shows its error word for word; a failed one has it turned into advice by
    // _friendlyFailureMessage().
    if (state.lastError && !state.lastError->isEmpty() && state.status == Status::idle)
        return *state.lastError;
    switch (state.status) {
    case Status::stopped:
        return QStringLiteral("任务已停止。");
    case Status::failed:
        return _friendlyFailureMessage(state);
    case Status::success:
        if (state.flow.lazada)
            return QStringLiteral("Lazada 企业跨境入驻流程已完成当前自动化阶段，可以在左侧查看结果。");
        if (state.flow.tiktokStoreOpening)
            return QStringLiteral("TikTok 一键开店流程已完成当前自动化阶段，可以继续留在左侧页面查看结果，或返回主页。");
        return QStringLiteral("流程完成，可返回主页。");
    case Status::waitingUser:
        return waitingUserHint(state);
    case Status::idle:
        return QStringLiteral("等待任务启动...");
    case Status::running:
        return runningHint(state);
    }
    // Reached only by a status without a case above; a new one would leave the hint blank until it
    // gets a case.
    return {};
}

// Matches known fragments of the error text, from specific to general. The sentences quote the
// retry button's label, which WorkbenchPage::renderActionBar() picks by the same retryable and
// "current_step" test, so the two have to change together.
QString _friendlyFailureMessage(const WorkbenchScreenState &state)
{
    const QString t = trimmedError(state);
    const QString l = t.toLower();
    // The step named for the retry comes first, then the current step, then a neutral phrase, so
    // the quoted name is never empty.
    QString n = state.retryStepName.value_or(QString()).trimmed();
    if (n.isEmpty())
        n = stepName(state.currentStep);
    if (n.isEmpty())
        n = QStringLiteral("当前步骤");

    if (t.contains(QStringLiteral("等待人工操作")) && t.contains(QStringLiteral("未完成"))) {
        if (retriesCurrentStep(state))
            return QStringLiteral("「%1」等待超时。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续，不会重新注册或登录。").arg(n);
        return QStringLiteral("因长时间没有完成人工操作，本次流程已自动结束。请点击「重新开始」再试一次。");
    }
    // Tested before any cause: a network error on a step that can be retried in place gets this
    // sentence, not the network advice.
    if (retriesCurrentStep(state))
        return QStringLiteral("「%1」执行失败。请确认左侧页面状态后点击「重试当前步骤」，系统会从这个大步骤继续。").arg(n);
    if (t.contains(QStringLiteral("审核")) && (t.contains(QStringLiteral("驳回")) || t.contains(QStringLiteral("补件"))))
        return QStringLiteral("平台审核未通过，需要按平台要求补充材料。可在左侧页面查看驳回原因，处理后点击「重新开始」。");
    // Stands before the timeout test, so an expired verification code such as 验证码超时 is explained
    // as a code problem.
    if (t.contains(QStringLiteral("验证码")))
        return QStringLiteral("验证码校验没有通过。点击「重新开始」再试一次，本次请留意在左侧页面及时完成验证码。");
    if (t.contains(QStringLiteral("浏览器")) || t.contains(QStringLiteral("Edge")) || t.contains(QStringLiteral("Chrome")))
        return QStringLiteral("浏览器出了问题（可能被手动关闭或未安装 Edge/Chrome）。请确认浏览器可用后点击「重新开始」。");
    // Has to precede the "net::" test, which would also match "net::ERR_NETWORK_ACCESS_DENIED" and
    // give only general network advice.
    if (l.contains(QStringLiteral("err_network_access_denied")))
        return QStringLiteral("浏览器访问 TikTok 时被本机网络权限拦截。请重新启动客户端后再试；若仍失败，请检查防火墙或代理设置。");
    if (t.contains(QStringLiteral("超时")) || l.contains(QStringLiteral("timeout")))
        return QStringLiteral("等待页面响应超时，可能是网络较慢，或页面停在需要人工处理的环节。请点击「重新开始」再试一次。");
    // Matches in lower case, so "ECONNREFUSED" and "ECONNRESET" both count. "net::ERR_TIMED_OUT"
    // ends here too, because it does not contain "timeout".
    if (l.contains(QStringLiteral("net::")) || l.contains(QStringLiteral("econn")) || t.contains(QStringLiteral("网络")))
        return QStringLiteral("网络连接出了问题。请检查网络后点击「重新开始」。");
    if (t.contains(QStringLiteral("未找到")) || t.contains(QStringLiteral("未检测到")))
        return QStringLiteral("自动化没有在页面上找到预期的内容，可能平台页面临时有变化。请点击「重新开始」再试；若多次失败请联系客服。");
    return QStringLiteral("流程执行失败。请点击「重新开始」再试一次；若多次失败请联系客服，并提供下方日志。");
}

// A blank or unknown mode reads as automatic; letter case is ignored.
QString credentialBadgeText(const Json &options)
{
    const QString mode = optionText(options, "registrationMode").toLower();
    if (mode == QStringLiteral("login"))
        return QStringLiteral("仅登录");
    if (mode == QStringLiteral("register"))
        return QStringLiteral("仅注册");
    return QStringLiteral("自动判断");
}

QString credentialEmail(const Json &options)
{
    const QString email = optionText(options, "registrationEmail");
    return email.isEmpty() ? QStringLiteral("-") : email;
}

QString credentialPassword(const Json &options) { return optionText(options, "registrationPassword"); }

// Between 8 and 24 bullets: 3 characters give 8, 12 give 12 and 40 give 24, so very short and very
// long passwords do not show their length. An empty password still gives 8.
QString maskedPassword(const QString &password)
{
    return QString(std::clamp(int(password.size()), 8, 24), QChar(0x2022));
}

// Produces two option sets: the full options with the choice merged in, and a small one holding
// just the keys this choice sets. For a TikTok store opening with "signup", both get `entryMode`
// "signup" and `registrationMode` "register".
WorkbenchEntryChoice _handleEntrySelection(const WorkbenchScreenState &state, const QString &mode,
                                           const WorkbenchEntryPages &pages)
{
    QString pageUrl;
    // Only account opening has a page to send; for other flows the URL stays empty and its key is
    // left out.
    if (state.flow.openAccount)
        pageUrl = (mode == QStringLiteral("signup") ? pages.passwordPageUrl : pages.signinPageUrl).trimmed();
    const QString registrationMode = mode == QStringLiteral("signup") ? QStringLiteral("register") : mode;
    const bool sendsWarehouse = state.flow.lazada && !state.warehouseMode.isEmpty();

    WorkbenchEntryChoice choice;
    choice.entryMode = mode;
    // Options that are not an object are replaced by an empty one, so that keys can be assigned
    // below.
    choice.workingOptions = state.options.is_object() ? state.options : Json::object();
    choice.resumeOptions = Json::object();
    // One loop writes both sets, which keeps them in agreement on every key the choice touches.
    for (Json *target : {&choice.workingOptions, &choice.resumeOptions}) {
        (*target)["entryMode"] = mode.toStdString();
        if (state.flow.tiktokStoreOpening)
            (*target)["registrationMode"] = registrationMode.toStdString();
        if (sendsWarehouse)
            (*target)["lazadaWarehouseMode"] = state.warehouseMode.toStdString();
        if (!pageUrl.isEmpty())
            (*target)["passwordPageUrl"] = pageUrl.toStdString();
    }
    // The copied options may still hold the page of an earlier choice. The resume set started
    // empty and has nothing to remove.
    if (pageUrl.isEmpty())
        choice.workingOptions.erase("passwordPageUrl");
    return choice;
}

// Follows the same pattern: the whole options with the new mode for further work, and
// `startOptions` with that single key. The mode is written even when empty, whereas
// _handleEntrySelection() leaves an empty one out.
WorkbenchWarehouseChoice _selectLazadaWarehouseMode(const WorkbenchScreenState &state, const QString &mode)
{
    WorkbenchWarehouseChoice choice;
    choice.warehouseMode = mode;
    choice.workingOptions = state.options.is_object() ? state.options : Json::object();
    choice.workingOptions["lazadaWarehouseMode"] = mode.toStdString();
    choice.startOptions = Json::object();
    choice.startOptions["lazadaWarehouseMode"] = mode.toStdString();
    return choice;
}

} // namespace WorkbenchPrompts
