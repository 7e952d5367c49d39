#pragma once

#include "components/ant_dialog.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;

// A picture that fits itself into the view and can then be zoomed (wheel, + and -, around the
// mouse) and dragged; a double click or 0 fits it again. A picture smaller than the view is shown
// at its own size, never blown up until the user zooms.
class ImagePreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxZoom = 8;

    explicit ImagePreviewView(QWidget *parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

    // 1 = fitted; up to kMaxZoom.
    qreal zoom() const { return m_zoom; }
    // Screen pixels per picture pixel.
    qreal scale() const;
    // Where the picture is drawn, in the view's coordinates.
    QRectF pictureRect() const;

    // Zooms by `factor` keeping the picture point under `anchor` still.
    void zoomBy(qreal factor, QPointF anchor);
    void fit();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    qreal fitScale() const;
    void clampFocus();
    void updateCursor();

    QPixmap m_picture;
    qreal m_zoom = 1;
    // The picture point at the centre of the view.
    QPointF m_focus;
    bool m_dragging = false;
    QPointF m_lastDrag;
};

// The preview of a picture file: loads the bytes through the given loader with a spinner, decodes
// them on a worker thread at no more than twice the view's size, and shows them zoomable. A loader
// that fails, or bytes that are empty or no picture, show a failure text with a button that opens
// a local copy instead.
class ImagePreviewDialog : public AntDialog {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<QByteArray>()>;
    enum class Phase { idle, loading, decoding, shown, failed };

    static constexpr int kMaxWidth = 960;
    static constexpr int kMaxHeight = 720;

    ImagePreviewDialog(QWidget *context, const QString &title, Loader loader, std::function<void()> openLocalCopy);

    // Opens the preview over the window of `context`, starts loading, and ends when it closes.
    static QCoro::Task<void> show(QWidget *context, QString title, Loader loader, std::function<void()> openLocalCopy);

    // Starts the loader; only the first call does anything.
    void load();

    Phase phase() const { return m_phase; }
    ImagePreviewView *view() const { return m_view; }
    // The largest picture decoded, in pixels.
    QSize decodeBound() const;

    // Reads a picture scaled down (keeping its shape) to fit in `bound`; a null image when the
    // bytes are no picture. Safe on any thread.
    static QImage decode(const QByteArray &bytes, QSize bound);

signals:
    void phaseChanged(ImagePreviewDialog::Phase phase);

private:
    static QCoro::Task<void> loadInto(QPointer<ImagePreviewDialog> self, Loader loader, QSize bound);
    void setPhase(Phase phase);
    void showPicture(const QPixmap &picture);
    void showFailure();

    Loader m_loader;
    std::function<void()> m_openLocalCopy;
    Phase m_phase = Phase::idle;
    QStackedWidget *m_pages;
    QWidget *m_spinner;
    ImagePreviewView *m_view;
    QWidget *m_failure;
};
