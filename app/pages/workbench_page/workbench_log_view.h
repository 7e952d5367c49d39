#pragma once

#include "models/workbench_log_item_model.h"

#include <QColor>
#include <QListView>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QStackedWidget;
class WorkbenchLogModel;

// The list inside the console; lays out pending rows on demand so the view can scroll to the true
// end right after an insertion.
class WorkbenchLogListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    void layoutNow() { executeDelayedItemsLayout(); }
};

// A session's log console: a progress indicator while loading, "暂无日志" when there is nothing,
// else one painted line per row. New rows pull the list to its end unless the user has scrolled
// more than `kScrolledAwayThreshold` pixels above it. Owns its model; producers append there.
//
// Rows are one line each so the list can use uniform item sizes (no per-row measuring, which is
// what keeps 100,000 rows cheap to insert and scroll): a multi-line message is shown on one line
// with " · " between its lines, elided at the right, and its full text is the row's tooltip.
class WorkbenchLogView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScrolledAwayThreshold = 40;
    static constexpr int kScrollAnimationMs = 200;

    explicit WorkbenchLogView(QWidget *parent = nullptr);
    // Shows `model`, which someone else owns and keeps alive at least as long as the view.
    explicit WorkbenchLogView(WorkbenchLogModel *model, QWidget *parent = nullptr);

    WorkbenchLogModel *model() const { return m_model; }
    WorkbenchLogListView *listView() const { return m_list; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    QWidget *progressIndicator() const { return m_progress; }

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // Set on every scroll when the list is more than `kScrolledAwayThreshold` pixels above its end.
    bool isScrolledAway() const { return m_scrolledAway; }
    // Animates to the end after the next frame, whether or not the user had scrolled away.
    void scrollToEnd();
    // Heading for the end: waiting for the next frame or animating.
    bool isFollowing() const { return m_followTimer.isActive() || m_scroll.state() == QAbstractAnimation::Running; }

    // The fixed badge colour of each level.
    static QColor levelColor(WorkbenchLogLevel level);
    // A row's tooltip: the message shown as plain text whatever characters it holds.
    static QString toolTipFor(const QString &message);

signals:
    void scrolledAwayChanged(bool scrolledAway);

private:
    void showCurrentPage();
    void followSoon();
    void animateToEnd();
    void onScrollValueChanged(int value);
    void setScrolledAway(bool away);
    void restyle();

    WorkbenchLogModel *m_model;
    QStackedWidget *m_pages;
    QWidget *m_progress;
    QLabel *m_emptyLabel;
    WorkbenchLogListView *m_list;
    QTimer m_followTimer;
    QVariantAnimation m_scroll;
    bool m_loading = false;
    bool m_scrolledAway = false;
    bool m_forceEnd = false;
    bool m_scrolling = false; // the value is being set by the animation, not the user
};
