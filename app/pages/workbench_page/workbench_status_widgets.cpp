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
    return {QStringLiteral("未开始"), QColor(0x8C, 0x8C, 0x8C)};
}

QList<WorkbenchSiteStatus> sortedSites(QList<WorkbenchSiteStatus> sites)
{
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
    return site.message.isEmpty() ? siteStatusLook(site.status).label : site.message;
}

QString stepProgressText(const WorkbenchCurrentStep &step)
{
    if (!step.stepIndex || !step.stepTotal || *step.stepTotal < 1)
        return {};
    return QStringLiteral("第 %1 / %2 步").arg(*step.stepIndex).arg(*step.stepTotal);
}

std::optional<double> stepProgress(const WorkbenchCurrentStep &step)
{
    if (!step.stepIndex || !step.stepTotal || *step.stepTotal < 1)
        return std::nullopt;
    return std::clamp(double(*step.stepIndex) / double(*step.stepTotal), 0.0, 1.0);
}

namespace {
QDateTime parseTime(const std::optional<QString> &text)
{
    if (!text)
        return {};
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
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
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
    column->addLayout(heading);
    column->addWidget(m_progressText);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setAccessibleName(QStringLiteral("步骤进度"));
    column->addWidget(m_bar);
    column->addWidget(m_timeLimit);
    setBody(body);
    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchStepCard::restyle);
    restyle();
}

void WorkbenchStepCard::restyle()
{
    m_icon->setPixmap(stepPixmap(AntTheme::color(AntColor::primary)));
    setTextColor(m_progressText, AntTheme::color(AntColor::textSecondary));
    setTextColor(m_timeLimit, QColor(0xD4, 0x6B, 0x08));
}

void WorkbenchStepCard::setStep(const WorkbenchCurrentStep &step, WorkbenchSessionStatus status)
{
    m_name->setText(step.stepName);
    const QString progress = workbench_status::stepProgressText(step);
    m_progressText->setText(progress);
    m_progressText->setVisible(!progress.isEmpty());
    const auto fraction = workbench_status::stepProgress(step);
    m_bar->setVisible(fraction.has_value());
    if (fraction)
        m_bar->setValue(int(*fraction * 1000));
    const QString limit = workbench_status::timeLimitText(step, status);
    m_timeLimit->setText(limit);
    m_timeLimit->setVisible(!limit.isEmpty());
}

WorkbenchSitePanel::WorkbenchSitePanel(QWidget *parent)
    : QWidget(parent), m_row(new QHBoxLayout), m_lazadaLine(plainLabel(AntFontSize::body, QFont::DemiBold))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(AntSpacing::xs);
    column->addWidget(m_lazadaLine);
    m_row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_row);
}

void WorkbenchSitePanel::setSites(const QList<WorkbenchSiteStatus> &sites, bool lazada)
{
    const QList<WorkbenchSiteStatus> sorted = workbench_status::sortedSites(sites);
    m_lazadaLine->setVisible(lazada && !sorted.isEmpty());
    if (lazada && !sorted.isEmpty()) {
        const WorkbenchSiteStatus &last = sorted.last();
        m_lazadaLine->setText(workbench_status::lazadaSiteLine(last));
        setTextColor(m_lazadaLine, workbench_status::siteStatusLook(last.status).color);
    }
    qDeleteAll(m_chips);
    m_chips.clear();
    // A layout is its own layout item: one delete.
    delete m_row->takeAt(0);
    if (lazada)
        return;
    // Chips wrap in rows of three: the panel is narrow.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(AntSpacing::xs);
    grid->setVerticalSpacing(AntSpacing::xs);
    constexpr int kPerRow = 3;
    for (int i = 0; i < sorted.size(); ++i) {
        const WorkbenchSiteStatus &site = sorted[i];
        const auto look = workbench_status::siteStatusLook(site.status);
        auto *chip = new QLabel(workbench_status::siteChipText(site));
        chip->setTextFormat(Qt::PlainText);
        chip->setFont(AntTheme::font(AntFontSize::small));
        // Page texts are shown as they are, never as markup.
        chip->setToolTip(Qt::convertFromPlainText(workbench_status::siteChipToolTip(site), Qt::WhiteSpaceNormal));
        chip->setAccessibleDescription(workbench_status::siteChipToolTip(site));
        chip->setAlignment(Qt::AlignCenter);
        chip->setContentsMargins(AntSpacing::xs, 2, AntSpacing::xs, 2);
        chip->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %1; border-radius: 4px; }")
                                .arg(look.color.name()));
        grid->addWidget(chip, i / kPerRow, i % kPerRow);
        m_chips << chip;
    }
    m_row->addLayout(grid);
}
