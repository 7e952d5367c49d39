#include "components/image_preview_dialog.h"

#include "components/ant_spinner.h"

#include "components/ant_button.h"
#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"
#include "utils/error_hooks.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr qreal kZoomStep = 1.25;
constexpr int kSpinnerSize = 32;

const QString kLoadFailed = QStringLiteral("图片加载失败，请稍后重试。");
const QString kOpenLocalCopy = QStringLiteral("打开本地副本");
const QString kClose = QStringLiteral("关闭");

// Decoding a camera picture takes long enough to freeze the window, so it runs on the pool. The
// watcher lives in this frame, not in the dialog: the dialog may close meanwhile, and the await
// must still end.
QCoro::Task<QImage> decodeOffThread(QByteArray bytes, QSize bound)
{
    auto promise = std::make_shared<QPromise<QImage>>();
    QFutureWatcher<QImage> watcher;
    watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes, bound] {
        promise->addResult(ImagePreviewDialog::decode(bytes, bound));
        promise->finish();
    });
    auto done = qCoro(&watcher, &QFutureWatcherBase::finished);
    co_await done;
    const QFuture<QImage> future = watcher.future();
    co_return future.resultCount() > 0 ? future.result() : QImage();
}

} // namespace

// --- the zoomable view ---

ImagePreviewView::ImagePreviewView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(120, 90);
}

void ImagePreviewView::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    fit();
}

qreal ImagePreviewView::fitScale() const
{
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return 1;
    return std::min({qreal(1), qreal(width()) / m_picture.width(), qreal(height()) / m_picture.height()});
}

qreal ImagePreviewView::scale() const { return fitScale() * m_zoom; }

QRectF ImagePreviewView::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    const qreal s = scale();
    const QPointF centre(width() / 2.0, height() / 2.0);
    return QRectF(centre - m_focus * s, QSizeF(m_picture.size()) * s);
}

void ImagePreviewView::fit()
{
    m_zoom = 1;
    m_focus = QPointF(m_picture.width() / 2.0, m_picture.height() / 2.0);
    updateCursor();
    update();
}

void ImagePreviewView::clampFocus()
{
    if (m_picture.isNull())
        return;
    const qreal s = scale();
    auto clampAxis = [](qreal focus, qreal pictureLength, qreal halfView) {
        // A picture narrower than the view stays centred; a wider one never leaves a gap at its edges.
        if (pictureLength <= 2 * halfView)
            return pictureLength / 2;
        return std::clamp(focus, halfView, pictureLength - halfView);
    };
    m_focus.setX(clampAxis(m_focus.x(), m_picture.width(), width() / (2 * s)));
    m_focus.setY(clampAxis(m_focus.y(), m_picture.height(), height() / (2 * s)));
}

void ImagePreviewView::zoomBy(qreal factor, QPointF anchor)
{
    if (m_picture.isNull())
        return;
    const qreal zoom = std::clamp(m_zoom * factor, qreal(1), kMaxZoom);
    if (qFuzzyCompare(zoom, m_zoom))
        return;
    const QPointF fromCentre = anchor - QPointF(width() / 2.0, height() / 2.0);
    const QPointF underAnchor = m_focus + fromCentre / scale();
    m_zoom = zoom;
    m_focus = underAnchor - fromCentre / scale();
    clampFocus();
    updateCursor();
    update();
}

void ImagePreviewView::updateCursor()
{
    const QRectF shown = pictureRect();
    const bool pannable = shown.width() > width() + 0.5 || shown.height() > height() + 0.5;
    if (m_dragging)
        setCursor(Qt::ClosedHandCursor);
    else if (pannable)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void ImagePreviewView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(pictureRect(), m_picture, QRectF(m_picture.rect()));
}

void ImagePreviewView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    clampFocus();
    updateCursor();
}

void ImagePreviewView::wheelEvent(QWheelEvent *event)
{
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomBy(std::pow(kZoomStep, steps), event->position());
    event->accept();
}

void ImagePreviewView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_lastDrag = event->position();
    updateCursor();
    event->accept();
}

void ImagePreviewView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF delta = event->position() - m_lastDrag;
    m_lastDrag = event->position();
    m_focus -= delta / scale();
    clampFocus();
    update();
    event->accept();
}

void ImagePreviewView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        updateCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ImagePreviewView::mouseDoubleClickEvent(QMouseEvent *event)
{
    fit();
    event->accept();
}

void ImagePreviewView::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(kZoomStep, centre);
        break;
    case Qt::Key_Minus:
        zoomBy(1 / kZoomStep, centre);
        break;
    case Qt::Key_0:
        fit();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- the dialog ---

ImagePreviewDialog::ImagePreviewDialog(QWidget *context, const QString &title, Loader loader,
                                       std::function<void()> openLocalCopy)
    : AntDialog(context, title), m_loader(std::move(loader)), m_openLocalCopy(std::move(openLocalCopy)),
      m_pages(new QStackedWidget(this)), m_spinner(new AntSpinner(kSpinnerSize)), m_view(new ImagePreviewView), m_failure(new QWidget)
{
    setObjectName(QStringLiteral("imagePreview"));

    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    m_view->setAccessibleName(title);

    auto *failureText = new QLabel(kLoadFailed, m_failure);
    failureText->setTextFormat(Qt::PlainText);
    failureText->setWordWrap(true);
    failureText->setAlignment(Qt::AlignCenter);
    failureText->setProperty("antText", QStringLiteral("secondary"));
    failureText->setFont(AntTheme::font(AntFontSize::body));
    AntButton::Action openCopy;
    if (m_openLocalCopy)
        openCopy = [callback = m_openLocalCopy] { callback(); };
    auto *openButton = new AntButton(kOpenLocalCopy, std::move(openCopy), AntButtonType::default_);
    auto *failureLayout = new QVBoxLayout(m_failure);
    failureLayout->setSpacing(AntSpacing::md);
    failureLayout->addStretch(1);
    failureLayout->addWidget(failureText);
    failureLayout->addWidget(openButton, 0, Qt::AlignHCenter);
    failureLayout->addStretch(1);

    m_pages->addWidget(loading);
    m_pages->addWidget(m_view);
    m_pages->addWidget(m_failure);
    bodyLayout()->addWidget(m_pages, 1);

    QPointer<ImagePreviewDialog> guard = this;
    addButton(new AntButton(kClose, [guard] {
        if (guard)
            guard->reject();
    }, AntButtonType::default_));

    // Never larger than the screen it opens on.
    QSize size(kMaxWidth, kMaxHeight);
    if (QScreen *screen = context ? context->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(2 * AntSpacing::xxl, 2 * AntSpacing::xxl));
    setMaximumSize(kMaxWidth, kMaxHeight);
    resize(size);
}

QCoro::Task<void> ImagePreviewDialog::show(QWidget *context, QString title, Loader loader,
                                           std::function<void()> openLocalCopy)
{
    auto *dialog = new ImagePreviewDialog(context, title, std::move(loader), std::move(openLocalCopy));
    auto closing = AntDialog::run(dialog);
    dialog->load();
    co_await std::move(closing);
}

QSize ImagePreviewDialog::decodeBound() const
{
    // Twice the view leaves room to zoom in before the picture turns soft.
    return (size() * 2 * devicePixelRatioF()).expandedTo(QSize(1, 1));
}

void ImagePreviewDialog::load()
{
    if (m_phase != Phase::idle)
        return;
    setPhase(Phase::loading);
    // The loader is handed over as a copy: a coroutine lambda's captures must outlive its await,
    // and the dialog (holding m_loader) may be gone by then.
    startDetached(loadInto(QPointer<ImagePreviewDialog>(this), m_loader, decodeBound()));
}

QCoro::Task<void> ImagePreviewDialog::loadInto(QPointer<ImagePreviewDialog> self, Loader loader, QSize bound)
{
    QByteArray bytes;
    bool failed = !loader;
    if (loader) {
        try {
            bytes = co_await loader();
        } catch (...) {
            failed = true;
        }
    }
    if (!self)
        co_return;
    if (failed || bytes.isEmpty()) {
        self->showFailure();
        co_return;
    }
    self->setPhase(Phase::decoding);
    const QImage image = co_await decodeOffThread(std::move(bytes), bound);
    if (!self)
        co_return;
    if (image.isNull()) {
        self->showFailure();
        co_return;
    }
    self->showPicture(QPixmap::fromImage(image));
}

QImage ImagePreviewDialog::decode(const QByteArray &bytes, QSize bound)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // The scaled size applies before the picture is turned upright.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize limit = turned ? bound.transposed() : bound;
        if (stored.width() > limit.width() || stored.height() > limit.height())
            reader.setScaledSize(stored.scaled(limit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // Formats that do not tell their size up front are scaled after reading.
    if (!image.isNull() && (image.width() > bound.width() || image.height() > bound.height()))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ImagePreviewDialog::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void ImagePreviewDialog::showPicture(const QPixmap &picture)
{
    m_view->setPicture(picture);
    m_pages->setCurrentWidget(m_view);
    m_view->setFocus(Qt::OtherFocusReason);
    setPhase(Phase::shown);
}

void ImagePreviewDialog::showFailure()
{
    m_pages->setCurrentWidget(m_failure);
    setPhase(Phase::failed);
}
