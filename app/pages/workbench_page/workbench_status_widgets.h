#pragma once

#include "components/ant_card.h"
#include "models/workbench_session_model.h"

#include <QColor>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QGridLayout;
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

// One site's status: "{code} {label}" in the status colour inside a rounded border of the same
// colour, painted from the theme's font and the status colour (no style sheet). Its size depends
// on the site code only, so a new status costs a repaint, never a new layout of the screen.
class WorkbenchSiteChip : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchSiteChip(QWidget *parent = nullptr);

    // Changes only what differs.
    void setSite(const WorkbenchSiteStatus &site);
    const QString &text() const { return m_text; }
    QColor color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
    QString m_text;
    QColor m_color;
    QString m_toolTipSource;
};

// Per-site statuses: one chip per site, or Lazada's single line. Chips are kept by site code and
// change in place; only a site that comes or goes adds or removes one.
class WorkbenchSitePanel : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchSitePanel(QWidget *parent = nullptr);

    void setSites(const QList<WorkbenchSiteStatus> &sites, bool lazada);

    // In display order.
    QList<WorkbenchSiteChip *> chips() const;
    QLabel *lazadaLine() const { return m_lazadaLine; }

private:
    void placeChips();

    QGridLayout *m_grid;
    QHash<QString, WorkbenchSiteChip *> m_chips;
    QStringList m_order; // site codes as placed in the grid
    QLabel *m_lazadaLine;
    QColor m_lazadaColor;
};
