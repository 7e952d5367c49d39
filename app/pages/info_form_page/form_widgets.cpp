#include "pages/info_form_page/form_widgets.h"

#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

WrappedLabel::WrappedLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

int WrappedLabel::heightForWidth(int width) const
{
    if (m_cachedText != text()) {
        m_cachedText = text();
        m_heights.clear();
    }
    for (const auto &[known, height] : m_heights) {
        if (known == width)
            return height;
    }
    const int height = QLabel::heightForWidth(width);
    // A few widths at most: the one it has, and those a layout tries on the way.
    if (m_heights.size() >= 8)
        m_heights.removeFirst();
    m_heights.append({width, height});
    return height;
}

bool WrappedLabel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::Polish:
        m_heights.clear();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

namespace FormWidgets {

void setPill(QLabel *label, const QString &text, const QColor &color, bool small)
{
    // A new style sheet restyles the label from scratch: skip it when nothing changed, as the
    // form sets every pill again on each state change.
    const QString key = text + QLatin1Char('|') + color.name(QColor::HexArgb) + (small ? QStringLiteral("|s") : QString());
    if (label->property("_pillKey").toString() == key)
        return;
    label->setProperty("_pillKey", key);
    QColor fill = color;
    fill.setAlphaF(0.12);
    QColor border = color;
    border.setAlphaF(0.35);
    label->setText(text);
    label->setAccessibleName(text);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: %4px;"
                                        " padding: %5px %6px; }")
                             .arg(AntTheme::cssColor(color), AntTheme::cssColor(fill), AntTheme::cssColor(border))
                             .arg(small ? 4 : 10)
                             .arg(small ? 0 : 2)
                             .arg(small ? 6 : 10));
    label->setFont(AntTheme::font(small ? AntFontSize::badge : AntFontSize::small, QFont::Medium));
}

QLabel *pill(const QString &text, const QColor &color, bool small)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    setPill(label, text, color, small);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QLabel *fieldLabel(const QString &text, bool required)
{
    auto *label = new WrappedLabel;
    label->setWordWrap(false);
    if (required) {
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<span style='color:%1'>* </span>%2")
                           .arg(AntTheme::color(AntColor::error).name(), text.toHtmlEscaped()));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    label->setAccessibleName(text);
    label->setFont(AntTheme::font(AntFontSize::body));
    return label;
}

QWidget *sectionHeader(const QIcon &icon, const QString &title, bool required)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, AntSpacing::xs, 0, AntSpacing::xxs);
    layout->setSpacing(AntSpacing::xs);
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(icon.pixmap(18, 18));
    layout->addWidget(iconLabel);
    QLabel *text = fieldLabel(title, required);
    text->setFont(AntTheme::font(AntFontSize::body, QFont::DemiBold));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

} // namespace FormWidgets

FormTextField::FormTextField(const QString &label, const QString &hint, bool required, QWidget *parent)
    : QWidget(parent), m_labelText(label), m_label(FormWidgets::fieldLabel(label, required)), m_input(new QLineEdit),
      m_error(new WrappedLabel)
{
    m_input->setPlaceholderText(hint);
    m_input->setAccessibleName(label);
    m_input->setMinimumHeight(36);
    m_input->setFont(AntTheme::font(AntFontSize::body));
    m_error->setProperty("antText", QStringLiteral("error"));
    m_error->setFont(AntTheme::font(AntFontSize::small));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    m_label->setBuddy(m_input);

    m_row = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_row->setContentsMargins(0, 0, 0, 0);
    arrange(false);
}

void FormTextField::arrange(bool sideBySide)
{
    m_sideBySide = sideBySide;
    while (m_row->count() > 0)
        delete m_row->takeAt(0);
    auto *inputColumn = new QVBoxLayout;
    inputColumn->setContentsMargins(0, 0, 0, 0);
    inputColumn->setSpacing(AntSpacing::xxs);
    inputColumn->addWidget(m_input);
    inputColumn->addWidget(m_error);
    if (sideBySide) {
        m_row->setDirection(QBoxLayout::LeftToRight);
        m_row->setSpacing(AntSpacing::md);
        m_label->setFixedWidth(kLabelWidth);
        m_label->setMinimumHeight(36);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_row->addWidget(m_label, 0, Qt::AlignTop);
        m_row->addLayout(inputColumn, 1);
    } else {
        m_row->setDirection(QBoxLayout::TopToBottom);
        m_row->setSpacing(AntSpacing::xxs);
        m_label->setMinimumWidth(0);
        m_label->setMaximumWidth(QWIDGETSIZE_MAX);
        m_label->setMinimumHeight(0);
        m_row->addWidget(m_label);
        m_row->addLayout(inputColumn);
    }
}

void FormTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool sideBySide = event->size().width() >= kSideBySideWidth;
    if (sideBySide != m_sideBySide)
        arrange(sideBySide);
}

void FormTextField::setError(const QString &error)
{
    if (m_error->text() == error && m_error->isHidden() == error.isEmpty())
        return;
    m_error->setText(error);
    m_error->setAccessibleName(error);
    m_error->setVisible(!error.isEmpty());
    m_input->setProperty("antError", !error.isEmpty());
    m_input->setAccessibleDescription(error);
    m_input->style()->unpolish(m_input);
    m_input->style()->polish(m_input);
}

QString FormTextField::error() const { return m_error->isHidden() ? QString() : m_error->text(); }
