/*
 * Keeps a stack of pages and lets the code that pushed one await its result. An entry pairs a page
 * with a route; leaving the stack finishes the route, which stores the result in shared state and
 * wakes the waiter. Changes update the entries first, then the visible page, then end the old
 * routes, so resumed code meets the new stack.
 */
#include "utils/navigator.h"

#include "utils/ant_widgets.h"

#include <QCoro/QCoroSignal>
#include <QStackedLayout>

void NavigatorRoute::finish(const QVariant &result)
{
    // The first result wins; a page popped with a value and destroyed later does not overwrite it.
    if (state->done)
        return;
    state->done = true;
    state->result = result;
    emit finished();
    deleteLater();
}

Navigator::Navigator(QWidget *parent) : QWidget(parent), m_stack(new QStackedLayout(this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator()
{
    // Works on a copy with the member already empty, so code reacting to a finished route sees no
    // stale entries.
    const auto entries = m_entries;
    m_entries.clear();
    for (const Entry &entry : entries) {
        if (entry.route)
            entry.route->finish({});
    }
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    }
    return nullptr;
}

Navigator::Entry Navigator::addPage(QWidget *page)
{
    Entry entry{page, new Route};
    m_entries.append(entry);
    // A page that deletes itself leaves the stack as if it had been popped without a result.
    connect(page, &QObject::destroyed, this, [this, route = entry.route] {
        // Matched by route, since the page's QPointer is already null when destroyed is emitted.
        // After a pop the entry is gone and nothing matches.
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].route == route) {
                m_entries.removeAt(i);
                showTop();
                break;
            }
        }
        if (route)
            route->finish({});
    });
    m_stack->addWidget(page);
    showTop();
    return entry;
}

void Navigator::removeEntry(const Entry &entry, const QVariant &result)
{
    if (entry.page) {
        m_stack->removeWidget(entry.page);
        AntWidgets::retire(entry.page);
    }
    if (entry.route)
        entry.route->finish(result);
}

void Navigator::showTop()
{
    if (QWidget *page = top()) {
        m_stack->setCurrentWidget(page);
        page->show();
    }
    emit stackChanged();
}

QCoro::Task<QVariant> Navigator::push(QWidget *page)
{
    const Entry entry = addPage(page);
    return awaitRoute(entry.route, entry.route->state);
}

QCoro::Task<QVariant> Navigator::awaitRoute(QPointer<Route> route, std::shared_ptr<RouteState> state)
{
    // A route that ended already will not signal again, so waiting would hang; the result comes
    // from the shared state, which outlives the route.
    if (route && !state->done) {
        auto ended = qCoro(route.data(), &Route::finished);
        co_await ended;
    }
    co_return state->result;
}

bool Navigator::pop(QVariant result)
{
    // With one page left it refuses, and the result is dropped.
    if (m_entries.size() < 2)
        return false;
    const Entry entry = m_entries.takeLast();
    showTop();
    removeEntry(entry, result);
    return true;
}

void Navigator::replace(QWidget *page)
{
    if (m_entries.isEmpty()) {
        addPage(page);
        return;
    }
    const Entry old = m_entries.takeLast();
    addPage(page);
    removeEntry(old, {});
}

void Navigator::clearAndPush(QWidget *page)
{
    const auto old = m_entries;
    m_entries.clear();
    addPage(page);
    // Old pages end from the top down, as successive pops would.
    for (auto it = old.crbegin(); it != old.crend(); ++it)
        removeEntry(*it, {});
}

QWidget *Navigator::top() const { return m_entries.isEmpty() ? nullptr : m_entries.last().page.data(); }

QList<QWidget *> Navigator::pages() const
{
    QList<QWidget *> result;
    for (const Entry &entry : m_entries)
        result.append(entry.page.data());
    return result;
}
