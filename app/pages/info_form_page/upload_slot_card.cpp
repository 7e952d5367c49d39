/*
 * Shows one upload slot as a card with a header, a body that switches between busy, file and
 * empty, and a row of action buttons. The widgets are built once; after that setState brings them
 * all in line with a complete state, while setProgress is the cheaper path for a running upload.
 * The card does no uploading itself: its buttons emit signals, and the outcome comes back as a new
 * state.
 */
#include "pages/info_form_page/upload_slot_card.h"

#include "components/ant_button.h"
#include "components/ant_spinner.h"
#include "pages/info_form_page/form_icons.h"
#include "pages/info_form_page/form_widgets.h"
#include "pages/info_form_page/status_chip.h"
#include "pages/info_form_page/status_chip.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kUploadingBlue(0x16, 0x77, 0xFF);
const QColor kUploadedGreen(0x52, 0xC4, 0x1A);
const QColor kWaitingGrey(0x8C, 0x8C, 0x8C);
const QColor kDeletingRed(0xFF, 0x4D, 0x4F);

// The badge case leaves the switch and shares the final return, which also serves as the fallback.
FormIcons::Name iconName(UploadSlotIcon icon)
{
    switch (icon) {
    case UploadSlotIcon::cardOutlined:
        return FormIcons::Name::cardOutlined;
    case UploadSlotIcon::cardFilled:
        return FormIcons::Name::cardFilled;
    case UploadSlotIcon::video:
        return FormIcons::Name::videoCamera;
    case UploadSlotIcon::badge:
        break;
    }
    return FormIcons::Name::badge;
}

// A wrapped text cut after a number of lines, the last one ending in an ellipsis.
class ClampedLabel : public QLabel {
public:
    // Wrapping is off because relayout() puts in its own line breaks. The ignored width policy
    // keeps a long text from widening the card, and the tooltip holds the uncut text. One line of
    // height serves until the first resize.
    ClampedLabel(const QString &text, int lines) : m_full(text), m_lines(lines)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setToolTip(text);
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().lineSpacing() * 1 + 2);
    }

protected:
    // The line breaks depend on the width. Setting the height in relayout() can cause another
    // resize, but at the same width it arrives at the same lines and settles.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        relayout(event->size().width());
    }
    // A font set after construction changes both the breaks and the line height.
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            relayout(width());
    }

private:
    // Breaks the full text anew for the given width, working from m_full because the label's own
    // text may already be cut. A width of zero or less means there is no layout yet and is
    // ignored.
    void relayout(int width)
    {
        if (width <= 0)
            return;
        QTextLayout layout(m_full, font());
        layout.beginLayout();
        QStringList lines;
        int start = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The last permitted line takes all the remaining text and elides it to the width.
            // With a limit of two, the first line breaks naturally and the second gets the rest;
            // if that fits, no ellipsis appears.
            if (lines.size() == m_lines - 1) {
                const QString rest = m_full.mid(line.textStart());
                lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
                start = -1;
                break;
            }
            lines << m_full.mid(line.textStart(), line.textLength()).trimmed();
            start = line.textStart() + line.textLength();
        }
        layout.endLayout();
        Q_UNUSED(start);
        setText(lines.join(QLatin1Char('\n')));
        setFixedHeight(fontMetrics().lineSpacing() * int(lines.size()) + 2);
    }

    QString m_full;
    int m_lines;
};

} // namespace

// Builds every widget up front, including those the first state hides, because setState expects
// all of them to exist.
UploadSlotCard::UploadSlotCard(const UploadSlot &slot, QWidget *parent) : QWidget(parent), m_slot(slot)
{
    setObjectName(QStringLiteral("uploadSlotCard"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(slot.label);
    const QColor color = upload_slots::colorFor(slot.documentType);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AntSpacing::md, AntSpacing::md, AntSpacing::md, AntSpacing::md);
    column->setSpacing(AntSpacing::sm);

    // Header: icon tile, label, chip; the hint under it.
    auto *header = new QHBoxLayout;
    header->setSpacing(AntSpacing::sm);
    m_iconTile = new QLabel;
    m_iconTile->setFixedSize(36, 36);
    m_iconTile->setAlignment(Qt::AlignCenter);
    m_iconTile->setPixmap(FormIcons::icon(iconName(slot.icon), color).pixmap(20, 20));
    QColor tint = color;
    tint.setAlphaF(0.12);
    m_iconTile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }").arg(AntTheme::cssColor(tint)));
    header->addWidget(m_iconTile, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(AntSpacing::xxs);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(AntSpacing::xs);
    auto *title = new QLabel(slot.label);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AntTheme::font(AntFontSize::body, QFont::DemiBold));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_chip = new StatusChip;
    m_chip->setStatus(QStringLiteral("待上传"), kWaitingGrey, false);
    titleRow->addWidget(m_chip);
    titles->addLayout(titleRow);
    m_hint = new ClampedLabel(slot.hint, slot.hintLines);
    m_hint->setProperty("antText", QStringLiteral("secondary"));
    m_hint->setFont(AntTheme::font(AntFontSize::small));
    titles->addWidget(m_hint);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Body: one page per state.
    m_body = new QStackedWidget;
    m_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A fixed height keeps the card the same size whichever page is showing.
    m_body->setFixedHeight(72);

    auto *busyPage = new QWidget;
    auto *busy = new QVBoxLayout(busyPage);
    busy->setContentsMargins(0, 0, 0, 0);
    busy->setSpacing(AntSpacing::xxs);
    auto *busyRow = new QHBoxLayout;
    busyRow->setSpacing(AntSpacing::xs);
    m_busySpinner = new AntSpinner(14);
    busyRow->addWidget(m_busySpinner);
    m_busyText = new QLabel;
    m_busyText->setTextFormat(Qt::PlainText);
    m_busyText->setFont(AntTheme::font(AntFontSize::small));
    busyRow->addWidget(m_busyText, 1);
    busy->addLayout(busyRow);
    m_bar = new QProgressBar;
    m_bar->setTextVisible(false);
    // An empty range puts the bar in its indeterminate mode until some progress is known.
    m_bar->setRange(0, 0);
    m_bar->setFixedHeight(4);
    m_bar->setAccessibleName(QStringLiteral("上传进度"));
    m_bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(AntTheme::cssColor(color)));
    busy->addWidget(m_bar);
    m_keepGoing = new QLabel(QStringLiteral("你可以继续上传其他材料"));
    m_keepGoing->setProperty("antText", QStringLiteral("secondary"));
    m_keepGoing->setFont(AntTheme::font(AntFontSize::small));
    busy->addWidget(m_keepGoing);
    busy->addStretch(1);
    // The order of insertion sets the page numbers that setState and statusText use: 0 busy, 1
    // file, 2 empty.
    m_body->addWidget(busyPage);

    auto *filePage = new QWidget;
    auto *fileColumn = new QVBoxLayout(filePage);
    fileColumn->setContentsMargins(0, 0, 0, 0);
    fileColumn->setSpacing(AntSpacing::xs);
    m_fileName = new QLabel;
    m_fileName->setTextFormat(Qt::PlainText);
    // A long file name must not widen the card; setState puts the full name in the tooltip.
    m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileName->setFont(AntTheme::font(AntFontSize::body));
    fileColumn->addWidget(m_fileName);
    auto *tags = new QHBoxLayout;
    tags->setSpacing(AntSpacing::xs);
    m_kindTag = FormWidgets::pill(QString(), color, true);
    m_sizeTag = FormWidgets::pill(QString(), kWaitingGrey, true);
    tags->addWidget(m_kindTag);
    tags->addWidget(m_sizeTag);
    tags->addStretch(1);
    fileColumn->addLayout(tags);
    fileColumn->addStretch(1);
    m_body->addWidget(filePage);

    auto *emptyPage = new QWidget;
    auto *empty = new QHBoxLayout(emptyPage);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(AntSpacing::xs);
    m_emptyIcon = new QLabel;
    m_emptyIcon->setPixmap(FormIcons::icon(iconName(slot.icon), kWaitingGrey).pixmap(20, 20));
    empty->addWidget(m_emptyIcon);
    m_emptyText = new QLabel(QStringLiteral("尚未上传 ") + slot.label);
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setProperty("antText", QStringLiteral("secondary"));
    empty->addWidget(m_emptyText, 1);
    m_body->addWidget(emptyPage);
    column->addWidget(m_body);

    // Buttons.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(AntSpacing::xs);
    // The handlers only emit signals, so whoever owns the card decides what an action does.
    m_upload = new AntButton(QStringLiteral("上传文件"), [this] { emit uploadRequested(); }, AntButtonType::default_,
                             AntButtonSize::small);
    m_recognize = new AntButton(QStringLiteral("智能识别"), [this] { emit recognizeRequested(); },
                                AntButtonType::default_, AntButtonSize::small);
    m_preview = new AntButton(QStringLiteral("预览"), [this] { emit previewRequested(); }, AntButtonType::default_,
                              AntButtonSize::small);
    m_delete = new AntButton(QStringLiteral("删除"), [this] { emit deleteRequested(); }, AntButtonType::default_,
                             AntButtonSize::small);
    for (AntButton *button : {m_upload, m_recognize, m_preview, m_delete})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    restyle();
    // The colours are written into the style sheet as fixed values, so a theme change has to build
    // it again.
    connect(AntTheme::notifier(), &AntTheme::changed, this, &UploadSlotCard::restyle);
    // This comes last because it touches the chip, the pages and all the buttons.
    setState(State{});
}

// The selector names the card's object, so the border and background do not spread to its child
// widgets.
void UploadSlotCard::restyle()
{
    setStyleSheet(QStringLiteral("#uploadSlotCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(AntTheme::cssColor(AntTheme::color(AntColor::surface)),
                           AntTheme::cssColor(AntTheme::color(AntColor::divider))));
}

// A fraction of 0.426 reads as 43%; values outside 0 to 1 are held at 0% or 100%.
QString UploadSlotCard::uploadingText(const QString &label, double fraction)
{
    const int percent = std::clamp(int(std::lround(fraction * 100.0)), 0, 100);
    return QStringLiteral("正在上传 %1 · %2%").arg(label).arg(percent);
}

QString UploadSlotCard::chipText() const { return m_chip->text(); }

// Returns the text of the page showing now, by the page numbers fixed in the constructor.
QString UploadSlotCard::statusText() const
{
    switch (m_body->currentIndex()) {
    case 0:
        return m_busyText->text();
    case 1:
        return m_fileName->text();
    default:
        return m_emptyText->text();
    }
}

// Updates only the caption and the bar. The fraction is stored even when no upload is running, but
// nothing is drawn then.
void UploadSlotCard::setProgress(double fraction)
{
    m_state.progress = fraction;
    if (!m_state.uploading)
        return;
    const int percent = std::clamp(int(std::lround(fraction * 100.0)), 0, 100);
    // Calls that would show the same percentage are skipped, unless the bar has to change mode.
    // Going from 0 to 0.004 still rounds to 0%, yet the bar must leave its indeterminate mode, so
    // that call goes through and sets the value to 4 of 1000.
    if (percent == m_shownPercent && (fraction > 0) == (m_bar->maximum() > 0))
        return;
    m_shownPercent = percent;
    m_busyText->setText(uploadingText(m_slot.label, fraction));
    m_busyText->setAccessibleName(m_busyText->text());
    if (fraction > 0) {
        if (m_bar->maximum() != 1000)
            m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
    } else if (m_bar->maximum() != 0) {
        m_bar->setRange(0, 0);
    }
}

// Applies a complete state to the card. If uploading and deleting are both set, uploading decides
// the caption, the spinner colour and the chip.
void UploadSlotCard::setState(const State &state)
{
    m_state = state;
    const bool hasFile = state.file.has_value();
    const QColor slotColor = upload_slots::colorFor(m_slot.documentType);

    // The page first: showing a widget lays out every ancestor at once, which is cheap only while
    // nothing else has asked for a new layout yet.
    if (state.uploading || state.deleting) {
        m_body->setCurrentIndex(0);
        m_busySpinner->setColor(state.deleting && !state.uploading ? kDeletingRed : slotColor);
        m_bar->setVisible(state.uploading);
        m_keepGoing->setVisible(state.uploading);
        if (state.uploading) {
            // No real percentage is -1, so setProgress cannot skip the update and a caption left
            // from an earlier deletion or upload is replaced.
            m_shownPercent = -1;
            setProgress(state.progress);
        } else {
            m_busyText->setText(QStringLiteral("正在删除 ") + m_slot.label);
            m_busyText->setAccessibleName(m_busyText->text());
        }
    } else if (hasFile) {
        m_body->setCurrentIndex(1);
        m_fileName->setText(state.file->name);
        m_fileName->setToolTip(state.file->name);
        m_fileName->setAccessibleName(state.file->name);
        // The kind comes from the file itself, while the colour stays that of the slot.
        FormWidgets::setPill(m_kindTag, upload_slots::kindLabel(state.file->documentType), slotColor, true);
        FormWidgets::setPill(m_sizeTag, state.file->sizeFormatted(), kWaitingGrey, true);
    } else {
        m_body->setCurrentIndex(2);
    }
    // Deleting has no chip of its own: while the state still holds the file, the chip keeps saying
    // it is uploaded and the body shows the deletion.
    if (state.uploading)
        m_chip->setStatus(QStringLiteral("上传中"), kUploadingBlue, true);
    else if (hasFile)
        m_chip->setStatus(QStringLiteral("已上传"), kUploadedGreen, false);
    else
        m_chip->setStatus(QStringLiteral("待上传"), kWaitingGrey, false);

    // One condition for all four buttons: nothing running on this slot and the form not locked.
    // Recognition in progress additionally blocks only its own button.
    const bool actionsOpen = !state.uploading && !state.deleting && !state.formLocked;
    m_upload->setText(state.uploading ? QStringLiteral("上传中...")
                                      : (hasFile ? QStringLiteral("重新上传") : QStringLiteral("上传文件")));
    m_upload->setAccessibleName(m_upload->text());
    // Restyling or a new icon repaints and lays the button out again: only when they change.
    const AntButtonType uploadType = m_slot.primary || hasFile ? AntButtonType::primary : AntButtonType::default_;
    if (m_upload->type() != uploadType)
        m_upload->setType(uploadType);
    // White icons go with the filled primary button, the theme's text colour with the default one,
    // so this choice must follow the button type above.
    const QIcon uploadIcon = hasFile ? FormIcons::icon(FormIcons::Name::upload, QColor(Qt::white))
                                     : FormIcons::icon(iconName(m_slot.icon), m_slot.primary
                                                                                  ? QColor(Qt::white)
                                                                                  : AntTheme::color(AntColor::onSurface));
    if (m_upload->icon().cacheKey() != uploadIcon.cacheKey())
        m_upload->setIcon(uploadIcon);
    m_upload->setEnabled(actionsOpen);

    // Recognition needs a file to read and a slot that has a recognition type; otherwise the
    // button is hidden, not just disabled.
    const bool canRecognize = hasFile && !upload_slots::ocrTypeForSlot(m_slot).isEmpty();
    m_recognize->setVisible(canRecognize);
    m_recognize->setText(state.recognizing ? QStringLiteral("识别中...") : QStringLiteral("智能识别"));
    m_recognize->setAccessibleName(m_recognize->text());
    m_recognize->setEnabled(actionsOpen && !state.recognizing);

    // Preview and delete make sense only with a file, so they are hidden on an empty slot.
    m_preview->setVisible(hasFile);
    m_preview->setEnabled(actionsOpen);
    m_delete->setVisible(hasFile);
    m_delete->setText(state.deleting ? QStringLiteral("删除中...") : QStringLiteral("删除"));
    m_delete->setAccessibleName(m_delete->text());
    m_delete->setEnabled(actionsOpen);
}
