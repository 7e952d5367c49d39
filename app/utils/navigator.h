#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class QStackedLayout;

// One pushed page's ending, awaited by whoever pushed it. Lives outside the widget tree and is
// deleted only after its `finished` has been delivered, so a waiting pusher is always resumed.
class NavigatorRoute : public QObject {
    Q_OBJECT
public:
    struct State {
        bool done = false;
        QVariant result;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void finish(const QVariant &result);

signals:
    void finished();
};

// The screen stack. Each pushed page has a route whose result the pusher may await; the route
// ends when its page is popped (with the popped result), replaced or cleared (with no result).
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator a page (or any widget inside it) lives in; nullptr when none.
    static Navigator *of(const QWidget *widget);

    // Takes ownership and shows `page` on top. The task ends when the page leaves the stack.
    QCoro::Task<QVariant> push(QWidget *page);
    // Removes the top page (never the last one) and ends its route with `result`.
    bool pop(QVariant result = {});
    // The top page gives way to `page`; its route ends without a result.
    void replace(QWidget *page);
    // Every page leaves; `page` becomes the only one.
    void clearAndPush(QWidget *page);

    QWidget *top() const;
    int depth() const { return int(m_entries.size()); }
    QList<QWidget *> pages() const;

signals:
    // After every change of the stack.
    void stackChanged();

private:
    using Route = NavigatorRoute;
    using RouteState = NavigatorRoute::State;
    struct Entry {
        QPointer<QWidget> page;
        QPointer<Route> route;
    };

    Entry addPage(QWidget *page);
    void removeEntry(const Entry &entry, const QVariant &result);
    void showTop();
    static QCoro::Task<QVariant> awaitRoute(QPointer<Route> route, std::shared_ptr<RouteState> state);

    QStackedLayout *m_stack;
    QList<Entry> m_entries;
};
