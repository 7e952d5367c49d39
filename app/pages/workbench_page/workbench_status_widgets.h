#pragma once

#include "components/ant_card.h"
#include "models/workbench_session_model.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;

namespace workbench_status {

struct SiteStatusLook {
    QString label;
    QColor color;
};
SiteStatusLook siteStatusLook(const QString &status);

// The entries in site-code order.
QList<WorkbenchSiteStatus> sortedSites(QList<WorkbenchSiteStatus> sites);
// Lazada's single line: "企业跨境入驻  " + label (+ " " + phase).
QString lazadaSiteLine(const WorkbenchSiteStatus &site);
// A chip's text and tooltip.
QString siteChipText(const WorkbenchSiteStatus &site);
QString siteChipToolTip(const WorkbenchSiteStatus &site);

// "第 {i} / {n} 步", or empty when the index or a total of at least 1 is unknown.
QString stepProgressText(const WorkbenchCurrentStep &step);
// index ÷ total clamped to 0…1; none when the progress is not shown.
std::optional<double> stepProgress(const WorkbenchCurrentStep &step);
// The time-limit sentence while the user is waited for, or empty.
QString timeLimitText(const WorkbenchCurrentStep &step, WorkbenchSessionStatus status);

} // namespace workbench_status

// The current step: its name, "第 i / n 步" with a bar, and the time limit while waiting.
class WorkbenchStepCard : public AntCard {
    Q_OBJECT
public:
    explicit WorkbenchStepCard(QWidget *parent = nullptr);

    void setStep(const WorkbenchCurrentStep &step, WorkbenchSessionStatus status);

    QLabel *nameLabel() const { return m_name; }
    QLabel *progressLabel() const { return m_progressText; }
    QProgressBar *progressBar() const { return m_bar; }
    QLabel *timeLimitLabel() const { return m_timeLimit; }

private:
    void restyle();

    QLabel *m_icon;
    QLabel *m_name;
    QLabel *m_progressText;
    QProgressBar *m_bar;
    QLabel *m_timeLimit;
};

// Per-site statuses: one chip per site, or Lazada's single line.
class WorkbenchSitePanel : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchSitePanel(QWidget *parent = nullptr);

    void setSites(const QList<WorkbenchSiteStatus> &sites, bool lazada);

    QList<QLabel *> chips() const { return m_chips; }
    QLabel *lazadaLine() const { return m_lazadaLine; }

private:
    QHBoxLayout *m_row;
    QList<QLabel *> m_chips;
    QLabel *m_lazadaLine;
};
