#include "pages/workbench_page/workbench_cards.h"

#include "components/ant_button.h"
#include "pages/workbench_page/workbench_labels.h"
#include "pages/workbench_page/workbench_prompts.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <functional>

namespace {

constexpr int kPromptIconSize = 28;
constexpr int kEyeIconSize = 16;

// Prompt texts can be selected and copied.
QLabel *plainLabel(const QString &text = {}, int fontSize = AntFontSize::body, QFont::Weight weight = QFont::Normal)
{
    QLabel *label = workbench_labels::plainLabel(text, fontSize, weight);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void setTextColor(QLabel *label, AntColor role) { workbench_labels::setTextColor(label, AntTheme::color(role)); }

QPixmap drawnIcon(int size, const std::function<void(QPainter &, qreal)> &draw)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(painter, size);
    return pixmap;
}

// A loudspeaker with two sound waves.
QPixmap announcementPixmap(const QColor &color)
{
    QPixmap pixmap = drawnIcon(kPromptIconSize, [](QPainter &p, qreal s) {
        QPainterPath horn;
        horn.moveTo(s * 0.12, s * 0.40);
        horn.lineTo(s * 0.30, s * 0.40);
        horn.lineTo(s * 0.56, s * 0.18);
        horn.lineTo(s * 0.56, s * 0.82);
        horn.lineTo(s * 0.30, s * 0.60);
        horn.lineTo(s * 0.12, s * 0.60);
        horn.closeSubpath();
        p.drawPath(horn);
        p.drawArc(QRectF(s * 0.52, s * 0.34, s * 0.24, s * 0.32), -50 * 16, 100 * 16);
        p.drawArc(QRectF(s * 0.50, s * 0.20, s * 0.40, s * 0.60), -50 * 16, 100 * 16);
    });
    QPainter tint(&pixmap);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color);
    return pixmap;
}

// An open eye, or a struck-through one while the password shows.
QIcon eyeIcon(bool struck)
{
    return QIcon(drawnIcon(kEyeIconSize, [struck](QPainter &p, qreal s) {
        QPainterPath eye;
        eye.moveTo(s * 0.06, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.05, s * 0.94, s * 0.5);
        eye.quadTo(s * 0.5, s * 0.95, s * 0.06, s * 0.5);
        p.drawPath(eye);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.14, s * 0.14);
        if (struck)
            p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.85, s * 0.15));
    }));
}

} // namespace

WorkbenchEntrySelectorState WorkbenchEntrySelectorState::forFlow(const WorkbenchFlow &flow, bool busy,
                                                                 const std::optional<QString> &lastError)
{
    return {WorkbenchPrompts::entrySelectorTitle(flow), WorkbenchPrompts::entrySelectorDescription(flow), busy,
            lastError};
}

// ---- Entry-mode selector ----

WorkbenchEntrySelectorCard::WorkbenchEntrySelectorCard(QWidget *parent)
    : AntCard({}, nullptr, parent), m_description(plainLabel()), m_buttons(new QBoxLayout(QBoxLayout::LeftToRight)),
      m_login(new AntButton(QStringLiteral("登录已有账号"), [this] { emit entryModeChosen(QStringLiteral("login")); },
                            AntButtonType::default_)),
      m_signup(new AntButton(QStringLiteral("注册新账号"), [this] { emit entryModeChosen(QStringLiteral("signup")); },
                             AntButtonType::primary)),
      m_error(plainLabel())
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::md);
    layout->addWidget(m_description);
    m_buttons->setSpacing(AntSpacing::sm);
    for (AntButton *button : {m_login, m_signup}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_buttons->addWidget(button);
    }
    layout->addLayout(m_buttons);
    m_error->hide();
    layout->addWidget(m_error);
    setBody(body);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchEntrySelectorCard::restyleError);
    restyleError();
    updateDirection();
}

void WorkbenchEntrySelectorCard::setState(const WorkbenchEntrySelectorState &state)
{
    if (title() != state.title)
        setTitle(state.title);
    m_description->setText(state.description);
    const std::pair<AntButton *, QString> buttons[] = {{m_login, QStringLiteral("login")},
                                                       {m_signup, QStringLiteral("signup")}};
    for (const auto &[button, mode] : buttons) {
        button->setEnabled(!state.busy);
        // A kept route shows as pressed; pressing the other one changes it.
        const bool chosen = state.chosen == mode;
        if (button->isCheckable() != chosen)
            button->setCheckable(chosen);
        button->setChecked(chosen);
    }
    const QString error = state.lastError.value_or(QString());
    m_error->setText(error);
    m_error->setVisible(!error.trimmed().isEmpty());
}

bool WorkbenchEntrySelectorCard::isSideBySide() const { return m_buttons->direction() == QBoxLayout::LeftToRight; }

void WorkbenchEntrySelectorCard::resizeEvent(QResizeEvent *event)
{
    AntCard::resizeEvent(event);
    updateDirection();
}

void WorkbenchEntrySelectorCard::updateDirection()
{
    const auto direction = width() >= kSideBySideMinWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_buttons->direction() != direction)
        m_buttons->setDirection(direction);
}

void WorkbenchEntrySelectorCard::restyleError() { setTextColor(m_error, AntColor::error); }

// ---- Waiting prompt ----

WorkbenchWaitingPromptCard::WorkbenchWaitingPromptCard(QWidget *parent)
    : AntCard({}, nullptr, parent), m_icon(new QLabel), m_text(plainLabel({}, AntFontSize::sectionTitle, QFont::Medium))
{
    auto *body = new QWidget;
    auto *layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::sm);
    m_icon->setFixedSize(kPromptIconSize, kPromptIconSize);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    setBody(body);

    auto restyle = [this] { m_icon->setPixmap(announcementPixmap(AntTheme::color(AntColor::primary))); };
    connect(AntTheme::notifier(), &AntTheme::changed, this, restyle);
    restyle();
}

void WorkbenchWaitingPromptCard::setText(const QString &text)
{
    if (m_text->text() == text)
        return;
    m_text->setText(text);
    m_text->setAccessibleName(text);
}

QString WorkbenchWaitingPromptCard::text() const { return m_text->text(); }

// ---- Browser hint ----

WorkbenchBrowserHintCard::WorkbenchBrowserHintCard(QWidget *parent)
    : AntCard({}, nullptr, parent), m_text(plainLabel())
{
    setBody(m_text);
}

void WorkbenchBrowserHintCard::setText(const QString &text)
{
    if (m_text->text() == text)
        return;
    m_text->setText(text);
    m_text->setAccessibleName(text);
}

QString WorkbenchBrowserHintCard::text() const { return m_text->text(); }

// ---- TikTok account ----

WorkbenchCredentialCard::WorkbenchCredentialCard(QWidget *parent)
    : AntCard({}, nullptr, parent),
      m_heading(plainLabel(QStringLiteral("本次开店账号"), AntFontSize::cardTitle, QFont::Medium)),
      m_badge(plainLabel({}, AntFontSize::badge)), m_email(plainLabel()), m_password(plainLabel()),
      m_eye(new AntButton(QString(), [this] { setPasswordShown(!m_shown); }, AntButtonType::text,
                          AntButtonSize::small)),
      m_note(plainLabel(QStringLiteral("脚本会自动判断账号是否已注册：已注册则自动登录，未注册则自动创建账号。只有验证码或安全验证需要你处理。"),
                        AntFontSize::small))
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::xs);

    auto *header = new QHBoxLayout;
    header->setSpacing(AntSpacing::xs);
    m_heading->setWordWrap(false);
    m_badge->setWordWrap(false);
    m_badge->setContentsMargins(AntSpacing::xs, 0, AntSpacing::xs, 0);
    header->addWidget(m_heading);
    header->addWidget(m_badge);
    header->addStretch(1);
    layout->addLayout(header);

    auto row = [&](const QString &name, QLabel *value, QWidget *trailing) {
        auto *line = new QHBoxLayout;
        line->setSpacing(AntSpacing::xs);
        QLabel *caption = plainLabel(name);
        caption->setWordWrap(false);
        setTextColor(caption, AntColor::textSecondary);
        line->addWidget(caption);
        line->addWidget(value, 1);
        if (trailing)
            line->addWidget(trailing);
        layout->addLayout(line);
        return caption;
    };
    m_emailCaption = row(QStringLiteral("邮箱"), m_email, nullptr);
    m_passwordCaption = row(QStringLiteral("密码"), m_password, m_eye);
    layout->addWidget(m_note);
    setBody(body);

    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchCredentialCard::restyle);
    restyle();
    refresh();
}

void WorkbenchCredentialCard::setOptions(const Json &options)
{
    if (m_options == options)
        return;
    m_options = options;
    m_badge->setText(WorkbenchPrompts::credentialBadgeText(options));
    m_email->setText(WorkbenchPrompts::credentialEmail(options));
    const QString password = WorkbenchPrompts::credentialPassword(options);
    // A different password starts masked again.
    if (password != m_clearPassword)
        m_shown = false;
    m_clearPassword = password;
    refresh();
}

void WorkbenchCredentialCard::setPasswordShown(bool shown)
{
    m_shown = shown && !m_clearPassword.isEmpty();
    refresh();
}

void WorkbenchCredentialCard::refresh()
{
    if (m_clearPassword.isEmpty())
        m_password->setText(QStringLiteral("-"));
    else
        m_password->setText(m_shown ? m_clearPassword : WorkbenchPrompts::maskedPassword(m_clearPassword));
    m_eye->setVisible(!m_clearPassword.isEmpty());
    m_eye->setIcon(eyeIcon(m_shown));
    m_eye->setToolTip(m_shown ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
}

void WorkbenchCredentialCard::restyle()
{
    setTextColor(m_emailCaption, AntColor::textSecondary);
    setTextColor(m_passwordCaption, AntColor::textSecondary);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: %2px; }")
                               .arg(AntTheme::cssColor(AntTheme::color(AntColor::primary)))
                               .arg(AntRadius::control));
    setTextColor(m_note, AntColor::textSecondary);
}

// ---- Lazada warehouse ----

WorkbenchWarehouseSelectorCard::WorkbenchWarehouseSelectorCard(QWidget *parent)
    : AntCard(QStringLiteral("选择发货云仓"), nullptr, parent),
      m_unified(new AntButton(QStringLiteral("统一云仓"), [this] { emit warehouseModeChosen(QStringLiteral("unified")); },
                              AntButtonType::default_, AntButtonSize::small)),
      m_local(new AntButton(QStringLiteral("本地云仓"), [this] { emit warehouseModeChosen(QStringLiteral("local")); },
                            AntButtonType::default_, AntButtonSize::small)),
      m_note(plainLabel(QStringLiteral("请先选择云仓，再选择登录或注册。"), AntFontSize::small))
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AntSpacing::sm);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(AntSpacing::xs);
    chips->addWidget(m_unified);
    chips->addWidget(m_local);
    chips->addStretch(1);
    layout->addLayout(chips);
    layout->addWidget(m_note);
    setBody(body);

    auto restyle = [this] { setTextColor(m_note, AntColor::textSecondary); };
    connect(AntTheme::notifier(), &AntTheme::changed, this, restyle);
    restyle();
    setState({}, false);
}

void WorkbenchWarehouseSelectorCard::setState(const QString &mode, bool busy)
{
    const std::pair<AntButton *, QString> chips[] = {{m_unified, QStringLiteral("unified")},
                                                     {m_local, QStringLiteral("local")}};
    for (const auto &[chip, chipMode] : chips) {
        const bool selected = mode == chipMode;
        const AntButtonType type = selected ? AntButtonType::primary : AntButtonType::default_;
        if (chip->type() != type)
            chip->setType(type);
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setEnabled(!busy && !selected);
    }
    m_note->setVisible(mode.isEmpty());
}
