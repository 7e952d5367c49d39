#pragma once

#include "utils/ant_theme.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

// The dashboard's body: its content column on a full-size background of one theme colour, kept
// clear of the system's left and right insets (a notch or rounded screen edge), not of the top and
// bottom ones.
class MainDashboardView : public QWidget {
    Q_OBJECT
public:
    explicit MainDashboardView(AntColor background = AntColor::dashboardBackground, QWidget *content = nullptr,
                               QWidget *parent = nullptr);

    AntColor background() const { return m_background; }
    void setBackground(AntColor background);

    QWidget *content() const { return m_content; }
    // Takes ownership; the previous content is deleted.
    void setContent(QWidget *content);

    // Desktop windows have none; platforms that report them pass them on here.
    QMargins systemInsets() const { return m_insets; }
    void setSystemInsets(const QMargins &insets);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AntColor m_background;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;
    QMargins m_insets;
};
