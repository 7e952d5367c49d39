#include "pages/main_page/dashboard_sections.h"

#include "components/ant_button.h"
#include "pages/info_form_page/form_icons.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {
const QColor kLianlianBlue = QColor::fromRgba(0xFF0049FF);

QLabel *textLabel(const QString &text, int size = AntFontSize::body, QFont::Weight weight = QFont::Normal,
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

// The LianLian mark, tinted.
QPixmap lianlianLogo(int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/images/lianlian.svg"));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), kLianlianBlue);
    }
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}
} // namespace

OpenacctCard::OpenacctCard(std::function<void()> onCreate, QWidget *parent)
    : AntCard(QStringLiteral("连连开户"), nullptr, parent), m_logo(new QLabel), m_phone(textLabel(QStringLiteral("-"))),
      m_badge(textLabel(QString(), AntFontSize::badge, QFont::Medium))
{
    setObjectName(QStringLiteral("openacctCard"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::sm);

    auto *strip = new QHBoxLayout;
    strip->setSpacing(AntSpacing::xs);
    m_logo->setPixmap(lianlianLogo(24));
    m_logo->setFixedSize(24, 24);
    strip->addWidget(m_logo);
    strip->addWidget(textLabel(QStringLiteral("账号创建与实名认证"), AntFontSize::body, QFont::DemiBold));
    strip->addStretch(1);
    column->addLayout(strip);
    column->addWidget(textLabel(QStringLiteral("用于完成连连账号注册与实名认证。")));
    column->addWidget(textLabel(QStringLiteral("点击「创建并认证」后，系统会在工作台引导你完成注册、登录验证及实名步骤。"),
                                AntFontSize::body, QFont::Normal, true));

    auto *phoneRow = new QHBoxLayout;
    phoneRow->setSpacing(AntSpacing::xs);
    auto *icon = new QLabel;
    icon->setPixmap(FormIcons::icon(FormIcons::Name::phone, AntTheme::color(AntColor::textSecondary)).pixmap(18, 18));
    phoneRow->addWidget(icon);
    auto *label = textLabel(QStringLiteral("连连注册手机号"), AntFontSize::body, QFont::Medium);
    label->setWordWrap(false);
    phoneRow->addWidget(label);
    m_badge->setWordWrap(false);
    m_badge->setObjectName(QStringLiteral("openacctPhoneBadge"));
    phoneRow->addWidget(m_badge);
    m_phone->setWordWrap(false);
    m_phone->setObjectName(QStringLiteral("openacctPhone"));
    m_phone->setAccessibleName(QStringLiteral("连连注册手机号"));
    m_phone->setTextInteractionFlags(Qt::TextSelectableByMouse);
    phoneRow->addWidget(m_phone);
    phoneRow->addStretch(1);
    column->addLayout(phoneRow);

    m_create = new AntButton(QStringLiteral("创建并认证"), [onCreate] {
        if (onCreate)
            onCreate();
    });
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_create);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    setBody(body);

    setPhone(QString());
    connect(AntTheme::notifier(), &AntTheme::changed, this, &OpenacctCard::restyle);
}

void OpenacctCard::setPhone(const QString &phone)
{
    const QString trimmed = phone.trimmed();
    const QString shown = trimmed.isEmpty() ? QStringLiteral("-") : trimmed;
    // Every load passes the phone again; the badge's style is set only when it flips.
    if (shown == m_phone->text() && m_configured == !trimmed.isEmpty() && !m_badge->text().isEmpty())
        return;
    const bool wasConfigured = m_configured;
    m_configured = !trimmed.isEmpty();
    m_phone->setText(shown);
    m_badge->setText(m_configured ? QStringLiteral("已配置") : QStringLiteral("未配置"));
    m_badge->setAccessibleName(m_badge->text());
    if (wasConfigured != m_configured || m_badge->styleSheet().isEmpty())
        restyle();
}

QString OpenacctCard::phoneText() const { return m_phone->text(); }

QString OpenacctCard::badgeText() const { return m_badge->text(); }

void OpenacctCard::restyle()
{
    const QColor color = m_configured ? QColor::fromRgba(0xFF52C41A) : AntTheme::color(AntColor::textSecondary);
    QColor fill = color;
    fill.setAlphaF(0.14f);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 1px 6px; }")
                               .arg(AntTheme::cssColor(color), AntTheme::cssColor(fill)));
}

StartStoreCard::StartStoreCard(std::function<void(const QString &)> onOpen, QWidget *parent)
    : AntCard(QStringLiteral("开始开店"), nullptr, parent)
{
    setObjectName(QStringLiteral("startStoreCard"));
    setTitleIcon(FormIcons::icon(FormIcons::Name::rocket, QColor(Qt::black)));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::md);
    column->addWidget(textLabel(
        QStringLiteral("选择平台后系统会自动完成大部分开店步骤；验证码、人脸认证等环节需要你本人配合，请保持手机在身边。"),
        AntFontSize::body, QFont::Normal, true));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(AntSpacing::sm);
    for (const char *platform : {"Shopee", "TikTok", "Lazada"}) {
        const QString name = QString::fromLatin1(platform);
        buttons->addWidget(new AntButton(QStringLiteral("开通 %1 店铺").arg(name), [onOpen, name] {
            if (onOpen)
                onOpen(name);
        }, AntButtonType::primary, AntButtonSize::large));
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    setBody(body);
}

SectionDivider::SectionDivider(const QString &label, QWidget *parent) : QWidget(parent), m_label(new QLabel(label, this))
{
    m_label->setFont(AntTheme::font(AntFontSize::small, QFont::Medium));
    m_label->setProperty("antText", QStringLiteral("secondary"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(m_label);
    row->addStretch(1);
    connect(AntTheme::notifier(), &AntTheme::changed, this, qOverload<>(&QWidget::update));
}

void SectionDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(AntTheme::color(AntColor::divider), 1));
    const int y = height() / 2;
    const QRect label = m_label->geometry();
    painter.drawLine(0, y, label.left() - AntSpacing::sm, y);
    painter.drawLine(label.right() + AntSpacing::sm, y, width(), y);
}
