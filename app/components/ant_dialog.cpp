#include "components/ant_dialog.h"

#include "components/ant_button.h"
#include "components/ant_danger_button.h"
#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QAbstractButton>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kQuestionWidth = 416;

QPointer<QDialog> g_openQuestion;

QCoro::Task<int> awaitRoute(QPointer<AntDialogRoute> route, std::shared_ptr<AntDialogRoute::State> state)
{
    if (route && !state->done) {
        auto ended = qCoro(route.data(), &AntDialogRoute::finished);
        co_await ended;
    }
    co_return state->result;
}

} // namespace

void AntDialogRoute::finish(int result)
{
    if (state->done)
        return;
    state->done = true;
    state->result = result;
    if (onFinished) {
        const auto callback = std::move(onFinished);
        onFinished = nullptr;
        callback(result);
    }
    emit finished();
    deleteLater();
}

AntDialog::AntDialog(QWidget *context, const QString &title)
    : QDialog(context ? context->window() : nullptr), m_title(new QLabel(title, this)),
      m_body(new QVBoxLayout), m_buttons(new QHBoxLayout)
{
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(AntTheme::font(AntFontSize::cardTitle, QFont::DemiBold));

    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(AntSpacing::sm);
    m_buttons->setContentsMargins(0, 0, 0, 0);
    m_buttons->setSpacing(AntSpacing::xs);
    m_buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(AntSpacing::xl, AntSpacing::lg, AntSpacing::xl, AntSpacing::lg);
    layout->setSpacing(AntSpacing::md);
    layout->addWidget(m_title);
    layout->addLayout(m_body, 1);
    layout->addLayout(m_buttons);
}

QString AntDialog::title() const { return m_title->text(); }

void AntDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    setWindowTitle(title);
    setAccessibleName(title);
}

void AntDialog::addButton(QAbstractButton *button) { m_buttons->addWidget(button); }

QList<QAbstractButton *> AntDialog::buttons() const
{
    QList<QAbstractButton *> result;
    for (int i = 0; i < m_buttons->count(); ++i)
        if (auto *button = qobject_cast<QAbstractButton *>(m_buttons->itemAt(i)->widget()))
            result.append(button);
    return result;
}

QCoro::Task<int> AntDialog::run(QDialog *dialog, std::function<void(int)> onFinished)
{
    auto *route = new AntDialogRoute;
    route->onFinished = std::move(onFinished);
    QObject::connect(dialog, &QDialog::finished, route, &AntDialogRoute::finish);
    // Deleted with its window, or by anyone else, before it finished.
    QObject::connect(dialog, &QObject::destroyed, route, [route] { route->finish(QDialog::Rejected); });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return awaitRoute(route, route->state);
}

QDialog *AntDialog::openQuestion() { return g_openQuestion.data(); }

QCoro::Task<bool> AntDialog::confirm(QWidget *context, QString title, QString text, QString cancelText,
                                     QString okText, bool danger)
{
    if (g_openQuestion)
        co_return false;

    auto *dialog = new AntDialog(context, title);
    dialog->setObjectName(QStringLiteral("antQuestion"));
    auto *body = new QLabel(text, dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setFont(AntTheme::font(AntFontSize::body));
    dialog->bodyLayout()->addWidget(body);

    QPointer<AntDialog> guard = dialog;
    auto *cancel = new AntButton(cancelText, [guard] {
        if (guard)
            guard->reject();
    }, AntButtonType::default_);
    const auto accept = [guard] {
        if (guard)
            guard->accept();
    };
    AntButton *ok = danger ? new AntDangerButton(okText, accept) : new AntButton(okText, accept);
    dialog->addButton(cancel);
    dialog->addButton(ok);
    // Space presses the focused button: a destructive question starts on the harmless answer.
    (danger ? cancel : ok)->setFocus(Qt::OtherFocusReason);

    dialog->setFixedWidth(kQuestionWidth);
    const int height = dialog->heightForWidth(kQuestionWidth);
    dialog->setFixedHeight(height > 0 ? height : dialog->sizeHint().height());

    g_openQuestion = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] {
        if (g_openQuestion == dialog)
            g_openQuestion = nullptr;
    });
    const int result = co_await run(dialog);
    co_return result == QDialog::Accepted;
}
