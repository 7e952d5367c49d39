/*
 * Shows the log as a list that follows its newest row until the user scrolls up, with a spinner
 * page while loading and a text page while there are no rows. Model signals choose the page and
 * start a zero-delay timer, after which animateToEnd glides the scroll bar to its end. Scroll bar
 * changes come back through onScrollValueChanged, where m_scrolling separates the view's own moves
 * from the user's. The resulting m_scrolledAway flag decides whether new rows are followed. The
 * delegate paints rows from the model's roles with colours derived from levelColor.
 */
#include "pages/workbench_page/workbench_log_view.h"

#include "components/ant_spinner.h"

#include "pages/workbench_page/workbench_log_model.h"
#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

constexpr int kSpinnerSize = 32;
constexpr int kBadgePadding = 6;
constexpr int kBadgeRadius = 3;
const QString kEmptyText = QStringLiteral("暂无日志");
const QString kListName = QStringLiteral("日志");
const QString kLineJoin = QStringLiteral(" · ");

// Paints a row as time, badge pill and message on one line. Fonts, metrics and colours are worked
// out once (colours again on a theme change), not per row.
class LogRowDelegate : public QStyledItemDelegate {
public:
    explicit LogRowDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view)
    {
        m_timeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_timeFont.setStyleHint(QFont::Monospace);
        m_timeFont.setPixelSize(AntFontSize::small);
        m_badgeFont = AntTheme::font(AntFontSize::badge, QFont::DemiBold);
        m_messageFont = AntTheme::font(AntFontSize::small);
        const QFontMetrics time(m_timeFont), badge(m_badgeFont), message(m_messageFont);
        // "00:00:00" is as long as the "--:--:--" placeholder, so in a fixed-width font one
        // measured width fits both.
        m_timeWidth = time.horizontalAdvance(QStringLiteral("00:00:00"));
        // The widest label sets the width of all badges, which makes the messages start in one
        // column.
        for (auto level : {WorkbenchLogLevel::info, WorkbenchLogLevel::step, WorkbenchLogLevel::warn,
                           WorkbenchLogLevel::error})
            m_badgeWidth = std::max(m_badgeWidth, badge.horizontalAdvance(WorkbenchLogModel::badgeText(level)));
        m_badgeWidth += 2 * kBadgePadding;
        m_badgeHeight = badge.height() + 2;
        // One height serves all rows, which setUniformItemSizes in the view's constructor depends
        // on. It fits the tallest of the three parts plus a small margin above and below.
        m_rowHeight = std::max({time.height(), m_badgeHeight, message.height()}) + 2 * AntSpacing::xxs;
        refresh();
        // Passing this as the context ends the connection together with the delegate.
        QObject::connect(AntTheme::notifier(), &AntTheme::changed, this, [this] {
            refresh();
            m_view->viewport()->update();
        });
    }

    // Width 0 asks for no horizontal room: paint fits the message into whatever width the row
    // gets.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, m_rowHeight}; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect row = option.rect;
        // The level indexes arrays of four colours, so a number outside 0 to 3 must not get
        // through.
        const int level = std::clamp(index.data(WorkbenchLogModel::LevelRole).toInt(), 0, 3);
        // The painter is shared between rows; without the save and the restore below, fonts, pens
        // and antialiasing would leak into the next one.
        painter->save();
        int x = row.left() + AntSpacing::sm;
        painter->setFont(m_timeFont);
        painter->setPen(m_timeColor);
        painter->drawText(QRect(x, row.top(), m_timeWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(WorkbenchLogModel::TimeRole).toString());
        x += m_timeWidth + AntSpacing::xs;

        // The half-pixel shift puts the one-pixel border on pixel centres, so it stays sharp under
        // antialiasing, and the reduced size keeps it inside the badge box.
        const QRectF pill(x + 0.5, row.top() + (row.height() - m_badgeHeight) / 2.0 + 0.5, m_badgeWidth - 1,
                          m_badgeHeight - 1);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(m_badgeBorder[level]);
        painter->setBrush(m_badgeFill[level]);
        painter->drawRoundedRect(pill, kBadgeRadius, kBadgeRadius);
        painter->setFont(m_badgeFont);
        painter->setPen(m_badgeText[level]);
        painter->drawText(pill, Qt::AlignCenter, index.data(WorkbenchLogModel::BadgeRole).toString());
        x += m_badgeWidth + AntSpacing::xs;

        const int width = row.right() - AntSpacing::sm - x;
        // In a very narrow list no room is left after the badge, and the message is left out.
        if (width > 0) {
            QString message = index.data(WorkbenchLogModel::MessageRole).toString();
            // A row has one line, so "a\nb" is painted as "a · b"; the tooltip still shows the
            // line breaks.
            if (message.contains(u'\n'))
                message.replace(u'\n', kLineJoin);
            painter->setFont(m_messageFont);
            painter->setPen(m_messageColor);
            const QString shown = QFontMetrics(m_messageFont).elidedText(message, Qt::ElideRight, width);
            painter->drawText(QRect(x, row.top(), width, row.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        const QString message = index.data(WorkbenchLogModel::MessageRole).toString();
        // Also covers the empty area below the last row, where the index is invalid and gives no
        // text. Hiding the tip removes the one left from the previous row.
        if (message.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // Qt would guess rich text from the characters; the escaped form always shows as typed.
        QToolTip::showText(event->globalPos(), WorkbenchLogView::toolTipFor(message), view);
        return true;
    }

private:
    void refresh()
    {
        const bool dark = AntTheme::brightness() == AntBrightness::dark;
        m_timeColor = AntTheme::color(AntColor::textSecondary);
        m_messageColor = AntTheme::color(AntColor::onSurface);
        for (int i = 0; i < 4; ++i) {
            // The arrays are indexed by the level's number, the same number paint reads from
            // LevelRole. A new level needs larger arrays here and a higher clamp there.
            const QColor base = WorkbenchLogView::levelColor(WorkbenchLogLevel(i));
            // On a dark theme the text is lightened by a quarter and the tints are stronger, as
            // the same low opacity would hardly show there.
            m_badgeText[i] = dark ? base.lighter(125) : base;
            m_badgeFill[i] = base;
            m_badgeFill[i].setAlphaF(dark ? 0.22f : 0.10f);
            m_badgeBorder[i] = base;
            m_badgeBorder[i].setAlphaF(dark ? 0.55f : 0.45f);
        }
    }

    QAbstractItemView *m_view;
    QFont m_timeFont, m_badgeFont, m_messageFont;
    int m_timeWidth = 0;
    int m_badgeWidth = 0;
    int m_badgeHeight = 0;
    int m_rowHeight = 0;
    QColor m_timeColor, m_messageColor;
    std::array<QColor, 4> m_badgeText, m_badgeFill, m_badgeBorder;
};

} // namespace

WorkbenchLogView::WorkbenchLogView(QWidget *parent) : WorkbenchLogView(nullptr, parent) {}

// A model passed in keeps its owner; only the one created here as a fallback belongs to the view.
WorkbenchLogView::WorkbenchLogView(WorkbenchLogModel *model, QWidget *parent)
    : QWidget(parent), m_model(model ? model : new WorkbenchLogModel(this)), m_pages(new QStackedWidget(this)),
      m_progress(new QWidget), m_emptyLabel(new QLabel(kEmptyText)), m_list(new WorkbenchLogListView)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    auto *spinner = new AntSpinner(kSpinnerSize);
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_progress->setObjectName(QStringLiteral("logProgress"));

    m_emptyLabel->setObjectName(QStringLiteral("logEmptyLabel"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFont(AntTheme::font(AntFontSize::body));

    m_list->setObjectName(QStringLiteral("logList"));
    m_list->setAccessibleName(kListName);
    m_list->setModel(m_model);
    // The list does not take ownership of a delegate, so the list is given as its parent to have
    // it deleted along with it.
    m_list->setItemDelegate(new LogRowDelegate(m_list));
    // The list can then measure a single row instead of asking for the size of each, which counts
    // with up to 100000 rows.
    m_list->setUniformItemSizes(true);
    // Makes the scroll bar count pixels rather than rows, which the smooth animation and the
    // scrolled-away distance build on.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setLayoutMode(QListView::SinglePass);

    m_pages->addWidget(m_progress);
    m_pages->addWidget(m_emptyLabel);
    m_pages->addWidget(m_list);

    m_followTimer.setSingleShot(true);
    // Zero delay means once control returns to the event loop, so several insertions in one go
    // lead to a single scroll.
    m_followTimer.setInterval(0);
    connect(&m_followTimer, &QTimer::timeout, this, &WorkbenchLogView::animateToEnd);

    m_scroll.setDuration(kScrollAnimationMs);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
    // setValue emits the bar's valueChanged before it returns, so the flag is still up when
    // onScrollValueChanged runs and the move is not taken for the user's.
    connect(&m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Scrolling may lay out rows and move the end, which sets the value again from in here.
        const QScopedValueRollback programmatic(m_scrolling, true);
        m_list->verticalScrollBar()->setValue(value.toInt());
    });

    QScrollBar *bar = m_list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &WorkbenchLogView::onScrollValueChanged);
    // More rows while the animation runs: keep heading for the real end.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_scroll.state() == QAbstractAnimation::Running)
            m_scroll.setEndValue(max);
    });

    // The page comes first, because the first rows must replace the empty text before there is a
    // list to scroll.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        showCurrentPage();
        if (!m_scrolledAway)
            followSoon();
    });
    // No scrolling here: when the model drops old rows in a drain, an insertion follows at once
    // and does it.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &WorkbenchLogView::showCurrentPage);
    // A reset brings a different set of rows: the running animation aims at the old end, and
    // having scrolled up in the old rows must not stop the new ones from being followed.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_scroll.stop();
        setScrolledAway(false);
        showCurrentPage();
        followSoon();
    });

    connect(AntTheme::notifier(), &AntTheme::changed, this, &WorkbenchLogView::restyle);
    restyle();
    showCurrentPage();
}

void WorkbenchLogView::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    showCurrentPage();
}

void WorkbenchLogView::showCurrentPage()
{
    // Loading wins over rows that are already there. The cast gives the branches of the
    // conditional a common pointer type.
    QWidget *page = m_loading ? m_progress : m_model->rowCount() == 0 ? static_cast<QWidget *>(m_emptyLabel) : m_list;
    if (m_pages->currentWidget() != page)
        m_pages->setCurrentWidget(page);
}

// The request is kept in a flag until the timer fires, which lets it override a list the user has
// scrolled away.
void WorkbenchLogView::scrollToEnd()
{
    m_forceEnd = true;
    followSoon();
}

void WorkbenchLogView::followSoon()
{
    if (!m_followTimer.isActive())
        m_followTimer.start();
}

void WorkbenchLogView::animateToEnd()
{
    // Read and cleared in one step, so a request counts once and later rows respect the user's
    // position again.
    const bool forced = std::exchange(m_forceEnd, false);
    // Checked again because the user may have scrolled between the timer's start and now.
    if (m_scrolledAway && !forced)
        return;
    setScrolledAway(false);
    // The maximum read below covers the new rows only once they are laid out, so the order
    // matters.
    m_list->layoutNow();
    QScrollBar *bar = m_list->verticalScrollBar();
    if (m_scroll.state() == QAbstractAnimation::Running) {
        // Moving the target keeps the current motion; a restart for each batch of rows would begin
        // the easing again and make the list stutter.
        m_scroll.setEndValue(bar->maximum());
        return;
    }
    if (bar->value() == bar->maximum())
        return;
    m_scroll.setStartValue(bar->value());
    m_scroll.setEndValue(bar->maximum());
    m_scroll.start();
}

void WorkbenchLogView::onScrollValueChanged(int value)
{
    if (m_scrolling)
        return;
    // A small distance from the end still counts as being there, so a position slightly short of
    // it does not switch following off.
    const bool away = m_list->verticalScrollBar()->maximum() - value > kScrolledAwayThreshold;
    // The user took over: stop pulling the list back.
    if (away)
        m_scroll.stop();
    // This works both ways: scrolling back near the end turns following on again.
    setScrolledAway(away);
}

void WorkbenchLogView::setScrolledAway(bool away)
{
    if (m_scrolledAway == away)
        return;
    // Stored before the signal, so a slot that asks the view sees the new state; the check above
    // keeps repeats from being announced.
    m_scrolledAway = away;
    emit scrolledAwayChanged(away);
}

void WorkbenchLogView::restyle()
{
    QPalette p = m_emptyLabel->palette();
    p.setColor(QPalette::WindowText, AntTheme::color(AntColor::textSecondary));
    m_emptyLabel->setPalette(p);
    // The rows take their colours from the delegate, so a repaint is enough for them.
    m_list->viewport()->update();
}

QColor WorkbenchLogView::levelColor(WorkbenchLogLevel level)
{
    switch (level) {
    case WorkbenchLogLevel::step:
        return QColor(0x72, 0x2E, 0xD1);
    case WorkbenchLogLevel::warn:
        return QColor(0xFA, 0xAD, 0x14);
    case WorkbenchLogLevel::error:
        return QColor(0xF5, 0x22, 0x2D);
    case WorkbenchLogLevel::info:
        break;
    }
    // Info shares this colour with any value outside the enum.
    return QColor(0x16, 0x77, 0xFF);
}

QString WorkbenchLogView::toolTipFor(const QString &message)
{
    // Only the message is escaped, not the surrounding tag: "a<b" becomes "a&lt;b" and shows as
    // typed. The pre-wrap style keeps line breaks and repeated spaces, which HTML would otherwise
    // collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + message.toHtmlEscaped() + QStringLiteral("</p>");
}
