#include "pages/main_page/dashboard_dialogs.h"

#include "components/ant_button.h"
#include "components/ant_dialog.h"
#include "components/toast.h"
#include "pages/main_page/platform_auth_rules.h"
#include "pages/info_form_page/form_icons.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"
#include "utils/ant_widgets.h"
#include "utils/error_hooks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace dashboard_dialogs {

namespace {
constexpr int kPreflightWidth = 460;
constexpr int kAccountWidth = 420;
constexpr int kContactWidth = 440;
constexpr int kDeviceWidth = 520;
constexpr int kMaxDialogHeight = 560;

const QString kShowPassword = QStringLiteral("显示密码");
const QString kHidePassword = QStringLiteral("隐藏密码");

QLabel *plainLabel(const QString &text, int size = AntFontSize::body, QFont::Weight weight = QFont::Normal,
                   bool secondary = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AntTheme::font(size, weight));
    if (secondary)
        label->setProperty("antText", QStringLiteral("secondary"));
    return label;
}

QLabel *selectableValue(const QString &value)
{
    auto *label = plainLabel(value.trimmed().isEmpty() ? QStringLiteral("-") : value.trimmed());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// A label and its value on one line, the value read by the label's name.
QWidget *valueRow(const QString &label, QWidget *value, QWidget *trailing = nullptr)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::xs);
    auto *name = plainLabel(label, AntFontSize::body, QFont::Medium, true);
    name->setFixedWidth(64);
    name->setBuddy(value);
    value->setAccessibleName(label);
    layout->addWidget(name);
    layout->addWidget(value, 1);
    if (trailing)
        layout->addWidget(trailing);
    return row;
}

void fixWidth(QDialog *dialog, int width)
{
    dialog->setFixedWidth(width);
    dialog->adjustSize();
}

QIcon eyeIcon(bool hidden)
{
    return FormIcons::icon(hidden ? FormIcons::Name::eyeClosed : FormIcons::Name::eyeOpen,
                           AntTheme::color(AntColor::textSecondary));
}

// The eye action of a password input: flips between dots and the text.
void addPasswordToggle(QLineEdit *input)
{
    auto *eye = input->addAction(eyeIcon(true), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("passwordToggle"));
    AntWidgets::nameActionButton(input, eye, kShowPassword);
    QObject::connect(eye, &QAction::triggered, input, [input, eye] {
        const bool hide = input->echoMode() == QLineEdit::Normal;
        input->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        eye->setIcon(eyeIcon(hide));
        AntWidgets::nameActionButton(input, eye, hide ? kShowPassword : kHidePassword);
    });
}
// Saves, then closes the dialog only when the save went through.
QCoro::Task<void> savePassword(QPointer<AntDialog> guard, QPointer<AntButton> button, SavePassword save, QString key,
                               QString password)
{
    bool saved = false;
    try {
        if (save) {
            auto call = save(key, password);
            saved = co_await std::move(call);
        }
    } catch (...) {
        // Unexpected errors go on to the error hooks, but the button must not keep spinning.
        if (button)
            button->setLoading(false);
        throw;
    }
    if (button)
        button->setLoading(false);
    if (saved && guard)
        guard->accept();
}
} // namespace

QString maskedPassword(const QString &password)
{
    return QString(std::clamp(int(password.size()), 8, 24), QChar(0x2022));
}

QString deviceHost(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() ? url.host() : QStringLiteral("-");
}

QCoro::Task<PreflightChoice> showOnboardingPreflightDialog(QWidget *context, PreflightDialogContent content)
{
    auto *dialog = new AntDialog(context, content.title);
    dialog->setObjectName(QStringLiteral("preflightDialog"));
    auto *lines = new QWidget;
    auto *column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::xs);
    column->addWidget(plainLabel(content.intro));
    for (const QString &issue : content.issues)
        column->addWidget(plainLabel(QStringLiteral("• ") + issue));
    if (!content.secondList.isEmpty()) {
        column->addSpacing(AntSpacing::xxs);
        column->addWidget(plainLabel(content.secondHeading.value_or(QStringLiteral("补充提醒")), AntFontSize::body,
                                     QFont::DemiBold));
        for (const QString &line : content.secondList)
            column->addWidget(plainLabel(QStringLiteral("• ") + line));
    }
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(lines);
    dialog->bodyLayout()->addWidget(scroll);

    auto choice = std::make_shared<PreflightChoice>(PreflightChoice::dismissed);
    QPointer<AntDialog> guard = dialog;
    const auto closeWith = [guard, choice](PreflightChoice value, bool accept) {
        return [guard, choice, value, accept] {
            if (!guard)
                return;
            *choice = value;
            accept ? guard->accept() : guard->reject();
        };
    };
    const bool canConfirm = content.confirmLabel.has_value();
    dialog->addButton(new AntButton(canConfirm ? QStringLiteral("取消") : QStringLiteral("知道了"),
                                    closeWith(PreflightChoice::dismissed, false), AntButtonType::default_));
    auto *fill = new AntButton(QStringLiteral("去补资料"), closeWith(PreflightChoice::fillMaterials, false),
                               canConfirm ? AntButtonType::default_ : AntButtonType::primary);
    dialog->addButton(fill);
    if (canConfirm) {
        auto *confirm = new AntButton(*content.confirmLabel, closeWith(PreflightChoice::confirmed, true));
        dialog->addButton(confirm);
        confirm->setFocus(Qt::OtherFocusReason);
    } else {
        fill->setFocus(Qt::OtherFocusReason);
    }
    dialog->setFixedWidth(kPreflightWidth);
    lines->setFixedWidth(kPreflightWidth - 2 * AntSpacing::xl);
    lines->adjustSize();
    scroll->setMinimumHeight(std::min(lines->sizeHint().height(), kMaxDialogHeight - 160));
    dialog->adjustSize();
    const int result = co_await AntDialog::run(dialog);
    // A dialog closed any other way (Escape, its window) leaves the choice at dismissed.
    if (result != QDialog::Accepted && *choice == PreflightChoice::confirmed)
        co_return PreflightChoice::dismissed;
    co_return *choice;
}

QCoro::Task<void> showAccountInfoDialog(QWidget *context, QString titleLine, dashboard_rules::AccountInfo info,
                                        SavePassword save)
{
    auto *dialog = new AntDialog(context, QStringLiteral("查看账户信息"));
    dialog->setObjectName(QStringLiteral("accountInfoDialog"));
    QVBoxLayout *body = dialog->bodyLayout();
    body->addWidget(plainLabel(titleLine, AntFontSize::small, QFont::Normal, true));
    body->addWidget(valueRow(QStringLiteral("手机号"), selectableValue(info.phone)));
    body->addWidget(valueRow(QStringLiteral("邮箱"), selectableValue(info.email)));

    QPointer<QLineEdit> input;
    if (info.passwordEditable) {
        auto *label = plainLabel(QStringLiteral("密码"), AntFontSize::body, QFont::Medium, true);
        input = new QLineEdit(info.password);
        input->setObjectName(QStringLiteral("accountPassword"));
        input->setEchoMode(QLineEdit::Password);
        input->setPlaceholderText(QStringLiteral("留空时使用系统默认密码"));
        input->setAccessibleName(QStringLiteral("密码"));
        input->setAccessibleDescription(input->placeholderText());
        label->setBuddy(input);
        addPasswordToggle(input);
        body->addWidget(label);
        body->addWidget(input);
        auto *restore = new AntButton(QStringLiteral("恢复系统默认"), [input] {
            if (input)
                input->clear();
        }, AntButtonType::link, AntButtonSize::small);
        auto *restoreRow = new QHBoxLayout;
        restoreRow->addStretch(1);
        restoreRow->addWidget(restore);
        body->addLayout(restoreRow);
    } else {
        auto *value = selectableValue(info.password.isEmpty() ? QString() : maskedPassword(info.password));
        AntButton *eye = nullptr;
        if (!info.password.isEmpty()) {
            auto shown = std::make_shared<bool>(false);
            QPointer<QLabel> valueGuard = value;
            eye = new AntButton(QString(), {}, AntButtonType::text, AntButtonSize::small, eyeIcon(true));
            QPointer<AntButton> eyeGuard = eye;
            eye->setOnPressed([valueGuard, eyeGuard, shown, password = info.password] {
                if (!valueGuard || !eyeGuard)
                    return;
                *shown = !*shown;
                valueGuard->setText(*shown ? password : maskedPassword(password));
                eyeGuard->setIcon(eyeIcon(!*shown));
                eyeGuard->setToolTip(*shown ? kHidePassword : kShowPassword);
                eyeGuard->setAccessibleName(eyeGuard->toolTip());
            });
            eye->setToolTip(kShowPassword);
            eye->setAccessibleName(kShowPassword);
        }
        body->addWidget(valueRow(QStringLiteral("密码"), value, eye));
    }
    body->addWidget(plainLabel(QStringLiteral("首次开店使用的账户信息，请妥善保存。"), AntFontSize::small, QFont::Normal, true));

    QPointer<AntDialog> guard = dialog;
    if (info.passwordEditable) {
        auto *saveButton = new AntButton(QStringLiteral("保存"), {}, AntButtonType::primary, AntButtonSize::middle,
                                         FormIcons::icon(FormIcons::Name::check, AntTheme::color(AntColor::onPrimary)));
        QPointer<AntButton> saveGuard = saveButton;
        saveButton->setOnPressed([guard, saveGuard, input, save, key = info.saveKey] {
            if (!guard || !input || !saveGuard || saveGuard->isLoading())
                return;
            saveGuard->setLoading(true);
            QCoro::Task<void> saving = savePassword(guard, saveGuard, save, key, input->text());
            startDetached(std::move(saving));
        });
        dialog->addButton(saveButton);
    }
    dialog->addButton(new AntButton(QStringLiteral("关闭"), [guard] {
        if (guard)
            guard->reject();
    }, AntButtonType::default_));
    fixWidth(dialog, kAccountWidth);
    co_await AntDialog::run(dialog);
}

QCoro::Task<std::optional<QString>> showEditShopContactDialog(QWidget *context, QString titleLine, QString currentPhone)
{
    auto *dialog = new AntDialog(context, QStringLiteral("修改店铺联系人"));
    dialog->setObjectName(QStringLiteral("editContactDialog"));
    QVBoxLayout *body = dialog->bodyLayout();
    body->addWidget(plainLabel(titleLine, AntFontSize::small, QFont::Normal, true));
    auto *label = plainLabel(QStringLiteral("联系人手机号"), AntFontSize::body, QFont::Medium);
    auto *input = new QLineEdit(currentPhone);
    input->setObjectName(QStringLiteral("contactPhone"));
    input->setPlaceholderText(QStringLiteral("请输入手机号"));
    input->setAccessibleName(QStringLiteral("联系人手机号"));
    input->setAccessibleDescription(input->placeholderText());
    label->setBuddy(input);
    auto *error = plainLabel(QString(), AntFontSize::small);
    error->setObjectName(QStringLiteral("contactPhoneError"));
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, AntTheme::color(AntColor::error));
    error->setPalette(palette);
    error->hide();
    body->addWidget(label);
    body->addWidget(input);
    body->addWidget(error);
    body->addWidget(plainLabel(QStringLiteral("首次授权默认使用法人手机号，保存后仅更新当前店铺展示。"), AntFontSize::small,
                               QFont::Normal, true));

    auto saved = std::make_shared<std::optional<QString>>();
    QPointer<AntDialog> guard = dialog;
    dialog->addButton(new AntButton(QStringLiteral("取消"), [guard] {
        if (guard)
            guard->reject();
    }, AntButtonType::default_));
    dialog->addButton(new AntButton(QStringLiteral("保存"), [guard, input, error, saved] {
        if (!guard)
            return;
        const QString message = platform_auth::contactPhoneError(input->text());
        if (!message.isEmpty()) {
            error->setText(message);
            error->setAccessibleName(message);
            error->show();
            input->setAccessibleDescription(message);
            return;
        }
        *saved = input->text().trimmed();
        guard->accept();
    }));
    fixWidth(dialog, kContactWidth + 2 * AntSpacing::xl);
    input->setFocus(Qt::OtherFocusReason);
    const int result = co_await AntDialog::run(dialog);
    co_return result == QDialog::Accepted ? *saved : std::nullopt;
}

QCoro::Task<void> showDeviceInfoDialog(QWidget *context, QString username, QString deviceAddress)
{
    auto *dialog = new AntDialog(context, QStringLiteral("设备信息"));
    dialog->setObjectName(QStringLiteral("deviceInfoDialog"));
    QVBoxLayout *body = dialog->bodyLayout();
    const QString address = deviceAddress.trimmed();
    const auto line = [](const QString &label, const QString &value) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *name = plainLabel(label + QStringLiteral("："), AntFontSize::body, QFont::Medium);
        name->setWordWrap(false);
        auto *text = selectableValue(value);
        text->setAccessibleName(label);
        layout->addWidget(name);
        layout->addWidget(text, 1);
        return row;
    };
    body->addWidget(line(QStringLiteral("登录账号"), username.trimmed()));
    body->addWidget(line(QStringLiteral("服务主机"), deviceHost(address)));
    body->addWidget(plainLabel(QStringLiteral("设备地址"), AntFontSize::body, QFont::Medium));
    auto *addressLabel = selectableValue(address);
    addressLabel->setObjectName(QStringLiteral("deviceAddress"));
    addressLabel->setAccessibleName(QStringLiteral("设备地址"));
    body->addWidget(addressLabel);

    QPointer<AntDialog> guard = dialog;
    dialog->addButton(new AntButton(QStringLiteral("复制地址"), [guard, address] {
        if (!guard || address.isEmpty())
            return;
        QApplication::clipboard()->setText(address);
        Toast::show(guard, QStringLiteral("设备地址已复制"));
    }, AntButtonType::default_));
    dialog->addButton(new AntButton(QStringLiteral("关闭"), [guard] {
        if (guard)
            guard->reject();
    }));
    fixWidth(dialog, kDeviceWidth);
    co_await AntDialog::run(dialog);
}

} // namespace dashboard_dialogs
