/*
 * Turns a session's current step and its per-site statuses into wording, colours and a progress
 * fraction, and shows them in a step card and a site panel. The functions in workbench_status hold
 * no state; the widgets call them for text and colour and keep only what they need to notice a
 * change. setStep and setSites take the full current picture on every call, so callers can repeat
 * them freely. setSites sorts the entries, then updates either one Lazada line or a grid of chips
 * that it creates, reuses and deletes by key.
 */
#include "pages/workbench_page/workbench_status_widgets.h"

#include "pages/workbench_page/workbench_labels.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace workbench_status {

SiteStatusLook siteStatusLook(const QString &status)
{
    // Colours are 0xAARRGGBB with full alpha. The labels are UTF-8 bytes, hence fromUtf8 below,
    // while the status keys are plain ASCII.
    static const struct {
        const char *status;
        const char *label;
        QRgb color;
    } kLooks[] = {
        {"opening", "处理中", 0xFF1677FF},  {"waiting_user", "待处理", 0xFFD46B08},
        {"waiting_review", "审核中", 0xFF1677FF}, {"needs_action", "需补件", 0xFFD46B08},
        {"approved", "已通过", 0xFF389E0D}, {"rejected", "已驳回", 0xFFD32029},
        {"failed", "失败", 0xFFD32029},
    };
    for (const auto &look : kLooks)
        if (status == QLatin1String(look.status))
            return {QString::fromUtf8(look.label), QColor::fromRgba(look.color)};
    // An empty status or one outside the table ends up here in grey, so callers get a usable label
    // and colour for every input.
    return {QStringLiteral("未开始"), QColor(0x8C, 0x8C, 0x8C)};
}

QList<WorkbenchSiteStatus> sortedSites(QList<WorkbenchSiteStatus> sites)
{
    // Stability matters when a code occurs twice: the entries keep their incoming order, which
    // setSites uses to number duplicates and to pick the last Lazada entry.
    std::stable_sort(sites.begin(), sites.end(),
                     [](const WorkbenchSiteStatus &a, const WorkbenchSiteStatus &b) { return a.siteCode < b.siteCode; });
    return sites;
}

QString lazadaSiteLine(const WorkbenchSiteStatus &site)
{
    QString line = QStringLiteral("企业跨境入驻  ") + siteStatusLook(site.status).label;
    if (!site.phase.isEmpty())
        line += QLatin1Char(' ') + site.phase;
    return line;
}

QString siteChipText(const WorkbenchSiteStatus &site)
{
    return site.siteCode + QLatin1Char(' ') + siteStatusLook(site.status).label;
}

QString siteChipToolTip(const WorkbenchSiteStatus &site)
{
    // An entry without a message still gets a tooltip, the bare status label.
    return site.message.isEmpty() ? siteStatusLook(site.status).label : site.message;
}

QString stepProgressText(const WorkbenchCurrentStep &step)
{
    // Same condition as in stepProgress, so the text and the bar appear and vanish together.
    if (!step.stepIndex || !step.stepTotal || *step.stepTotal < 1)
        return {};
    return QStringLiteral("第 %1 / %2 步").arg(*step.stepIndex).arg(*step.stepTotal);
}

std::optional<double> stepProgress(const WorkbenchCurrentStep &step)
{
    if (!step.stepIndex || !step.stepTotal || *step.stepTotal < 1)
        return std::nullopt;
    // The conversion to double keeps the fraction: step 1 of 4 gives 0.25. An index past the
    // total, such as 5 of 4, gives 1.25 and is held at 1.0.
    return std::clamp(double(*step.stepIndex) / double(*step.stepTotal), 0.0, 1.0);
}

namespace {
QDateTime parseTime(const std::optional<QString> &text)
{
    if (!text)
        return {};
    // Text that neither ISO form accepts leaves an invalid time, as does a missing value;
    // timeLimitText then shows no limit.
    QDateTime time = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text->trimmed(), Qt::ISODate);
    return time;
}
} // namespace

QString timeLimitText(const WorkbenchCurrentStep &step, WorkbenchSessionStatus status)
{
    if (status != WorkbenchSessionStatus::waitingUser)
        return {};
    const QDateTime started = parseTime(step.startedAt);
    const QDateTime timeout = parseTime(step.timeoutAt);
    if (!started.isValid() || !timeout.isValid())
        return {};
    // This is the whole span from start to timeout, not the time left now. Division drops the
    // remainder: 150 seconds reads as 2 minutes, while 59 seconds, or a timeout before the start,
    // falls under 1 and shows nothing.
    const qint64 minutes = started.msecsTo(timeout) / 60000;
    if (minutes < 1)
        return {};
    return QStringLiteral("请在约 %1 分钟内完成，超时会自动结束本次流程。").arg(minutes);
}

} // namespace workbench_status

namespace {

QLabel *plainLabel(int fontSize = AntFontSize::body, QFont::Weight weight = QFont::Normal)
{
    return workbench_labels::plainLabel({}, fontSize, weight);
}

using workbench_labels::setTextColor;

// Three steps rising to a flag.
QPixmap stepPixmap(const QColor &color)
{
    constexpr int size = 18;
    // The pixmap has 36 by 36 real pixels at ratio 2, so the coordinates below stay in an 18 by 18
    // space and the icon is sharp on dense screens.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(2, 16), QPointF(7, 16), QPointF(7, 11), QPointF(12, 11), QPointF(12, 6),
                              QPointF(16, 6)}));
    p.drawLine(QPointF(15, 6), QPointF(15, 1.5));
    p.setBrush(color);
    p.drawPolygon(QPolygonF({QPointF(15, 1.5), QPointF(18, 3), QPointF(15, 4.5)}));
    return pixmap;
}

} // namespace

WorkbenchStepCard::WorkbenchStepCard(QWidget *parent)
    : AntCard({}, nullptr, parent), m_icon(new QLabel), m_name(plainLabel(AntFontSize::cardTitle, QFont::DemiBold)),
      m_progressText(plainLabel(AntFontSize::small)), m_bar(new QProgressBar), m_timeLimit(plainLabel(AntFontSize::small))
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::xs);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(AntSpacing::xs);
    heading->addWidget(m_icon, 0, Qt::AlignTop);
    heading->addWidget(m_name, 1);
    // The icon and name get their parent only here, when the heading joins the layout of body.
    column->addLayout(heading);
    column->addWidget(m_progressText);
    // Thousandths give the bar finer steps than percent; setStep scales its fraction by the same
    // 1000, so change both together.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setAccessibleName(QStringLiteral("步骤进度"));
    column->addWidget(m_bar);
    column->addWidget(m_timeLimit);
    setBody(body);
    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchStepCard::restyle);
    // The signal reports later theme changes only, so the first colours are applied by hand.
    restyle();
}

void WorkbenchStepCard::restyle()
{
    // The colour is baked into the pixmap, so a theme change needs a newly drawn icon.
    m_icon->setPixmap(stepPixmap(AntTheme::color(AntColor::primary)));
    setTextColor(m_progressText, AntTheme::color(AntColor::textSecondary));
    setTextColor(m_timeLimit, QColor(0xD4, 0x6B, 0x08));
}

void WorkbenchStepCard::setStep(const WorkbenchCurrentStep &step, WorkbenchSessionStatus status)
{
    // An empty text hides its label, so the layout gives it no row.
    const auto show = [](QLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
        label->setVisible(!text.isEmpty());
    };
    if (m_name->text() != step.stepName)
        m_name->setText(step.stepName);
    show(m_progressText, workbench_status::stepProgressText(step));
    const auto fraction = workbench_status::stepProgress(step);
    m_bar->setVisible(fraction.has_value());
    // Without a fraction the hidden bar keeps its old value. Step 1 of 3 becomes 333 of 1000.
    if (fraction)
        m_bar->setValue(int(*fraction * 1000));
    show(m_timeLimit, workbench_status::timeLimitText(step, status));
}

namespace {
constexpr int kChipPaddingX = AntSpacing::xs;
constexpr int kChipPaddingY = 2;
constexpr qreal kChipRadius = 4;
// The longest status label, so that every status fits the chip the code made.
const QString kWidestLabel = QStringLiteral("审核中");
} // namespace

WorkbenchSiteChip::WorkbenchSiteChip(QWidget *parent) : QWidget(parent)
{
    setFont(AntTheme::font(AntFontSize::small));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void WorkbenchSiteChip::setSite(const WorkbenchSiteStatus &site)
{
    // The size hint depends on the code alone, so this is the one change that asks the layout for
    // new geometry.
    if (site.siteCode != m_code) {
        m_code = site.siteCode;
        updateGeometry();
    }
    const QString text = workbench_status::siteChipText(site);
    if (text != m_text) {
        m_text = text;
        setAccessibleName(text);
        update();
    }
    const QString tip = workbench_status::siteChipToolTip(site);
    // Compared with the plain source, because the widget's own tooltip holds the converted markup
    // and would not match it.
    if (tip != m_toolTipSource) {
        m_toolTipSource = tip;
        // Page texts are shown as they are, never as markup.
        setToolTip(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
        setAccessibleDescription(tip);
    }
    const QColor color = workbench_status::siteStatusLook(site.status).color;
    if (color != m_color) {
        m_color = color;
        update();
    }
}

QSize WorkbenchSiteChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QString widest = m_code + QLatin1Char(' ') + kWidestLabel;
    // The extra 2 leaves one pixel on each side for the border.
    return {metrics.horizontalAdvance(widest) + 2 * kChipPaddingX + 2, metrics.height() + 2 * kChipPaddingY + 2};
}

void WorkbenchSiteChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_color, 1));
    p.setBrush(Qt::NoBrush);
    // Insetting by half a pixel centres the one-pixel pen on whole pixels, which keeps the border
    // crisp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius, kChipRadius);
    p.setFont(font());
    // Elision takes effect when the layout gives the chip less width than its text needs.
    p.drawText(rect().adjusted(kChipPaddingX, 0, -kChipPaddingX, 0), Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width() - 2 * kChipPaddingX));
}

WorkbenchSitePanel::WorkbenchSitePanel(QWidget *parent)
    : QWidget(parent), m_grid(new QGridLayout), m_lazadaLine(plainLabel(AntFontSize::body, QFont::DemiBold))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::xs);
    column->addWidget(m_lazadaLine);
    m_lazadaLine->hide();
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(AntSpacing::xs);
    m_grid->setVerticalSpacing(AntSpacing::xs);
    column->addLayout(m_grid);
}

void WorkbenchSitePanel::setSites(const QList<WorkbenchSiteStatus> &sites, bool lazada)
{
    const QList<WorkbenchSiteStatus> sorted = workbench_status::sortedSites(sites);
    m_lazadaLine->setVisible(lazada && !sorted.isEmpty());
    if (lazada && !sorted.isEmpty()) {
        // The last entry has the highest site code; among equal codes it is the one that came last
        // in the caller's list.
        const WorkbenchSiteStatus &last = sorted.last();
        const QString line = workbench_status::lazadaSiteLine(last);
        if (m_lazadaLine->text() != line)
            m_lazadaLine->setText(line);
        const QColor color = workbench_status::siteStatusLook(last.status).color;
        // The stored colour starts out invalid, so the first real colour is applied.
        if (color != m_lazadaColor) {
            m_lazadaColor = color;
            setTextColor(m_lazadaLine, color);
        }
    }

    // One chip per entry, kept by its site code (and which entry of that code it is, should a
    // list name a site twice).
    QStringList order;
    // The pointers refer to elements of sorted, which is const and lives until the method returns;
    // don't store them in a member.
    QHash<QString, const WorkbenchSiteStatus *> byCode;
    // For Lazada both order and byCode stay empty, so the loop below deletes the chips left from
    // an earlier call.
    if (!lazada) {
        QHash<QString, int> seen;
        for (const WorkbenchSiteStatus &site : sorted) {
            const int nth = seen[site.siteCode]++;
            // Codes MY, MY, SG give the keys "MY", "MY" plus 0x1F plus "1", and "SG". The first
            // entry keeps the bare code, so its chip survives when a duplicate comes or goes.
            const QString key = nth ? site.siteCode + QChar(0x1F) + QString::number(nth) : site.siteCode;
            order << key;
            byCode.insert(key, &site);
        }
    }
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (byCode.contains(it.key())) {
            ++it;
            continue;
        }
        m_grid->removeWidget(it.value());
        delete it.value();
        // erase returns the next valid iterator, which is why the loop header doesn't advance.
        it = m_chips.erase(it);
    }
    for (const QString &code : std::as_const(order)) {
        // Indexing inserts a null pointer for an unknown key, and the reference lets the new chip
        // be stored straight into the hash.
        WorkbenchSiteChip *&chip = m_chips[code];
        if (!chip)
            chip = new WorkbenchSiteChip(this);
        chip->setSite(*byCode.value(code));
    }
    // A new or dropped chip also changes the key list, so comparing lists catches every case where
    // the grid must be laid out again. Changed statuses alone leave it untouched.
    if (order != m_order) {
        m_order = order;
        placeChips();
    }
}

// Chips wrap in rows of three: the panel is narrow.
void WorkbenchSitePanel::placeChips()
{
    constexpr int kPerRow = 3;
    for (WorkbenchSiteChip *chip : std::as_const(m_chips))
        m_grid->removeWidget(chip);
    for (int i = 0; i < m_order.size(); ++i) {
        WorkbenchSiteChip *chip = m_chips.value(m_order[i]);
        // Index 4, the fifth chip, lands in row 1, column 1.
        m_grid->addWidget(chip, i / kPerRow, i % kPerRow);
        // A child created after its parent became visible starts hidden.
        chip->show();
    }
}

QList<WorkbenchSiteChip *> WorkbenchSitePanel::chips() const
{
    QList<WorkbenchSiteChip *> out;
    // Walks m_order because the hash has no defined order.
    for (const QString &code : m_order)
        out << m_chips.value(code);
    return out;
}
