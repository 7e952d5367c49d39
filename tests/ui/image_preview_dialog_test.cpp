// The picture preview: loading, decoding off the UI thread at a bounded size, the failure with
// its local-copy way out, zooming and panning, and closing at any moment.

#include "ant_test_support.h"
#include "dialog_test_support.h"
#include "support/test_helpers.h"

#include "components/image_preview_dialog.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QImageWriter>
#include <QLabel>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>

#include <memory>
#include <stdexcept>

namespace {

// Runs the preview dialog from opening to closing, and its decoder and its zoomable view on their
// own. Each dialog test gives `show` a loader built from the small coroutines below and runs the
// returned task to its end, while a DialogScript acts on the dialog once it reaches a given phase.
// The checks inside a script run only during that task, so `script.finished()` afterwards proves
// that they ran at all. Decoding goes through the global thread pool, which one test blocks on
// purpose and teardown drains.
const QString kTitle = QStringLiteral("营业执照");
const QString kFailed = QStringLiteral("图片加载失败，请稍后重试。");
const QString kOpenCopy = QStringLiteral("打开本地副本");
const QString kClose = QStringLiteral("关闭");

// Left half red, right half blue: shows both that the picture is there and which way round.
QImage halves(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    // The blue part takes whatever the integer division leaves over, so an odd width is still
    // covered to its last column: 5 pixels give 2 red and 3 blue.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    return image;
}

// The picture is written into memory. With a transformation, a format that can record one keeps
// the pixels as given and stores the turn beside them, so a reader has to apply it to show the
// picture upright.
QByteArray encoded(const QImage &image, const char *format = "PNG",
                   QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    writer.write(image);
    return bytes;
}

// The bytes are a by-value parameter, so they live in the coroutine's frame and not in the
// caller's temporary. There is nothing to await, and a QCoro task starts at once, so the answer is
// ready when the loader returns.
QCoro::Task<QByteArray> deliver(QByteArray bytes) { co_return bytes; }

// Answers once `gate` fires: a download still on its way.
QCoro::Task<QByteArray> deliverWhenOpened(QPointer<QTimer> gate, QByteArray bytes, std::shared_ptr<bool> answered)
{
    // The gate is looked at once, before the wait. If the timer is already gone, the bytes are
    // answered without waiting.
    if (gate) {
        auto opened = qCoro(gate.data(), &QTimer::timeout);
        co_await opened;
    }
    *answered = true;
    co_return bytes;
}

// Fails late and through the task: the exception comes out where the task is awaited, after the
// event loop has run for about 20 ms. The timer lives in the coroutine's frame, so it outlasts the
// suspension.
QCoro::Task<QByteArray> failAfterAWhile()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    auto fired = qCoro(&timer, &QTimer::timeout);
    co_await fired;
    throw std::runtime_error("connection reset");
}

ImagePreviewDialog *preview(QDialog *dialog) { return qobject_cast<ImagePreviewDialog *>(dialog); }

// Gives null both when no label has the text and when such a label is hidden, itself or through a
// parent. A false result therefore means the user does not see the message.
QLabel *visibleLabel(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text() == text && label->isVisible())
            return label;
    return nullptr;
}

// A top-level window with a page inside it. Tests pass the inner page to `show` and expect the
// dialog to be parented to the window. The window is declared first because the page needs it as
// its parent during construction.
struct Screen {
    QPointer<QWidget> window = new QWidget;
    QWidget *page = new QWidget(window);

    Screen()
    {
        window->resize(800, 600);
        window->show();
    }
    // A test may have deleted the window already; the QPointer is null then and the delete does
    // nothing. The page goes with its window.
    ~Screen() { delete window.data(); }
};

// Keeps the shared pool's only thread busy, so a decode waits in the queue until released.
class BlockedPool {
public:
    BlockedPool()
    {
        m_oldMax = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { m_release.acquire(); });
    }
    // The order matters: waiting before the release would hang on the task that sits in `acquire`.
    // That task uses this object's semaphore, so it must have ended before the members go, and
    // only then is the old thread count put back.
    ~BlockedPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_oldMax);
    }
    void release()
    {
        // May be called again without effect. Tests release in mid-run and the destructor releases
        // once more, but the semaphore gets a single permit.
        if (!m_released) {
            m_released = true;
            m_release.release();
        }
    }

private:
    QSemaphore m_release;
    bool m_released = false;
    int m_oldMax = 0;
};

} // namespace

class ImagePreviewDialogTest : public ThemedTest {
protected:
    void TearDown() override
    {
        // Workers first, then 20 ms of event loop so that results they posted reach the UI thread,
        // then deferred deletions. The condition is never true, which makes the call a plain timed
        // wait. The base fixture ends last, when no widget work is left over.
        QThreadPool::globalInstance()->waitForDone();
        waitUntil([] { return false; }, 20);
        flushDeletes();
        ThemedTest::TearDown();
    }
};

TEST_F(ImagePreviewDialogTest, ShowsTheDownloadedPictureFittedAndEndsWhenClosed)
{
    Screen screen;
    const QByteArray png = encoded(halves(QSize(240, 120)));
    QPointer<ImagePreviewDialog> dialog;
    DialogScript script;
    script
        .onDialog(kTitle, [&](QDialog *shown) {
            dialog = preview(shown);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->parentWidget(), screen.window.data());
            EXPECT_EQ(dialog->accessibleName(), kTitle);
            EXPECT_LE(dialog->width(), ImagePreviewDialog::kMaxWidth);
            EXPECT_LE(dialog->height(), ImagePreviewDialog::kMaxHeight);
        })
        .when([&] { return dialog && dialog->phase() == ImagePreviewDialog::Phase::shown; }, [&] {
            ImagePreviewView *view = dialog->view();
            ASSERT_TRUE(view->isVisible());
            EXPECT_EQ(view->picture().size(), QSize(240, 120)) << "a small picture is neither shrunk nor blown up";
            const QRectF shown = view->pictureRect();
            EXPECT_TRUE(QRectF(view->rect()).contains(shown));
            const QImage face = snapshot(*view);
            // At its own size the picture reaches 120 pixels to each side of its centre, so 60
            // pixels left and right land in the middle of each colour, away from the seam and from
            // the edges.
            const QPoint middle = shown.center().toPoint();
            EXPECT_TRUE(colorIs(face.pixelColor(middle - QPoint(60, 0)), Qt::red));
            EXPECT_TRUE(colorIs(face.pixelColor(middle + QPoint(60, 0)), Qt::blue));
            EXPECT_FALSE(visibleLabel(dialog, kFailed));
            EXPECT_TRUE(pressButton(dialog, kClose));
        });

    runTask(ImagePreviewDialog::show(screen.page, kTitle, [png] { return deliver(png); }, [] {}));

    EXPECT_TRUE(script.finished());
    // The dialog may still be waiting for its deferred deletion when the task ends, so this comes
    // before the pointer is checked.
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(ImagePreviewDialogTest, AFailedOrUnusableDownloadOffersTheLocalCopy)
{
    // The failures arrive by different routes. One loader throws out of the call itself, because
    // its lambda contains no coroutine keyword, while the failed download throws only when
    // awaited. The truncated PNG keeps 40 bytes: signature and header take 33, so the size can be
    // read but no pixels follow. The last case is an empty function that cannot be called.
    const struct {
        const char *name;
        ImagePreviewDialog::Loader loader;
    } cases[] = {
        {"download fails", [] { return failAfterAWhile(); }},
        {"loader throws at once", []() -> QCoro::Task<QByteArray> { throw std::runtime_error("no address"); }},
        {"empty answer", [] { return deliver({}); }},
        {"not a picture", [] { return deliver(QByteArrayLiteral("<html>login required</html>")); }},
        {"truncated picture", [] { return deliver(encoded(halves(QSize(64, 64))).left(40)); }},
        {"no loader", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        int opened = 0;
        QPointer<ImagePreviewDialog> dialog;
        DialogScript script;
        script.onDialog(kTitle, [&](QDialog *shown) { dialog = preview(shown); })
            .when([&] { return dialog && dialog->phase() == ImagePreviewDialog::Phase::failed; }, [&] {
                QLabel *text = visibleLabel(dialog, kFailed);
                ASSERT_TRUE(text);
                EXPECT_EQ(text->textFormat(), Qt::PlainText);
                EXPECT_FALSE(dialog->view()->isVisible());
                EXPECT_TRUE(pressButton(dialog, kOpenCopy));
                // The count is already 1 right after the press, so the callback runs within the
                // click. It is checked again after closing, which must not open the copy a second
                // time.
                EXPECT_EQ(opened, 1);
                EXPECT_TRUE(dialog->isVisible()) << "the failure stays until the user closes it";
                EXPECT_TRUE(pressButton(dialog, kClose));
            });

        runTask(ImagePreviewDialog::show(screen.page, kTitle, c.loader, [&] { ++opened; }));

        EXPECT_TRUE(script.finished());
        EXPECT_EQ(opened, 1);
    }
}

TEST_F(ImagePreviewDialogTest, AHugePictureIsDecodedAtTheViewsScale)
{
    Screen screen;
    const QSize huge(6000, 4000);
    const QByteArray png = encoded(halves(huge));
    QPointer<ImagePreviewDialog> dialog;
    QSize bound;
    DialogScript script;
    script.onDialog(kTitle, [&](QDialog *shown) {
              dialog = preview(shown);
              // The limit comes from the dialog itself, because it depends on the dialog's size
              // and on the screen's pixel ratio.
              bound = dialog->decodeBound();
          })
        .when([&] { return dialog && dialog->phase() == ImagePreviewDialog::Phase::shown; }, [&] {
            const QSize decoded = dialog->view()->picture().size();
            EXPECT_LE(decoded.width(), bound.width());
            EXPECT_LE(decoded.height(), bound.height());
            EXPECT_LE(bound.width(), 2 * ImagePreviewDialog::kMaxWidth * dialog->devicePixelRatioF());
            // 6000 by 4000 is 1.5. The tolerance leaves room for rounding both sides to whole
            // pixels.
            EXPECT_NEAR(qreal(decoded.width()) / decoded.height(), 1.5, 0.01) << "the shape is kept";
            EXPECT_TRUE(QRectF(dialog->view()->rect()).contains(dialog->view()->pictureRect().adjusted(1, 1, -1, -1)));
            dialog->reject();
        });

    runTask(ImagePreviewDialog::show(screen.page, kTitle, [png] { return deliver(png); }, [] {}));
    EXPECT_TRUE(script.finished());
}

TEST(ImagePreviewDecode, FitsEveryPictureIntoTheBoundUprightAndKeepsItsShape)
{
    const QSize bound(2000, 1000);
    // The smaller of the two side ratios decides, and it does not exceed 1. For 3000x2000 they are
    // 0.667 and 0.5, giving 1500x1000; for 8000x100 the width's 0.25 gives 2000x25. The turned
    // picture is 1000x3000 when upright, so the height's 1/3 gives 333x1000; the bound has to be
    // applied to the upright shape.
    const struct {
        const char *name;
        QByteArray bytes;
        QSize expected; // empty: no picture
    } cases[] = {
        {"larger", encoded(halves(QSize(3000, 2000))), QSize(1500, 1000)},
        {"smaller", encoded(halves(QSize(300, 200))), QSize(300, 200)},
        {"too wide", encoded(halves(QSize(8000, 100))), QSize(2000, 25)},
        // Stored on its side, as cameras do; shown upright.
        {"turned", encoded(halves(QSize(3000, 1000)), "JPEG", QImageIOHandler::TransformationRotate90),
         QSize(333, 1000)},
        {"garbage", QByteArrayLiteral("GIF89a\x01\x02"), QSize()},
        {"empty", QByteArray(), QSize()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = ImagePreviewDialog::decode(c.bytes, bound);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), c.expected.width(), 1);
        EXPECT_NEAR(image.height(), c.expected.height(), 1);
    }
}

TEST_F(ImagePreviewDialogTest, ClosingWhileLoadingOrDecodingEndsTheAwaitAndLeavesTheWorkHarmless)
{
    enum class When { loading, decoding };
    enum class How { closeButton, windowDeleted };
    const struct {
        const char *name;
        When when;
        How how;
    } cases[] = {
        {"closed while loading", When::loading, How::closeButton},
        {"window deleted while loading", When::loading, How::windowDeleted},
        {"closed while decoding", When::decoding, How::closeButton},
        {"window deleted while decoding", When::decoding, How::windowDeleted},
    };
    const QByteArray png = encoded(halves(QSize(1200, 800)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Held on the heap so that the script can destroy the window while `show` is still
        // suspended.
        auto screen = std::make_unique<Screen>();
        auto pool = std::make_unique<BlockedPool>();
        auto gate = std::make_unique<QTimer>();
        gate->setSingleShot(true);
        // Shared with the download coroutine, which may finish after the dialog is gone.
        auto answered = std::make_shared<bool>(false);
        QPointer<QTimer> gateRef = gate.get();
        // In the decoding cases the bytes come at once and the decode then queues behind the
        // blocked pool. In the loading cases the gate has not been started, so the download stays
        // open. Either way the dialog rests in the phase the script waits for.
        ImagePreviewDialog::Loader loader = [&, gateRef, answered] {
            if (c.when == When::decoding)
                return deliver(png);
            return deliverWhenOpened(gateRef, png, answered);
        };
        QPointer<ImagePreviewDialog> dialog;
        const auto expected = c.when == When::loading ? ImagePreviewDialog::Phase::loading
                                                      : ImagePreviewDialog::Phase::decoding;
        DialogScript script;
        script.onDialog(kTitle, [&](QDialog *shown) { dialog = preview(shown); })
            .when([&] { return dialog && dialog->phase() == expected; }, [&] {
                if (c.how == How::closeButton)
                    EXPECT_TRUE(pressButton(dialog, kClose));
                else
                    screen.reset();
            });

        runTask(ImagePreviewDialog::show(screen ? screen->page : nullptr, kTitle, loader, [] {}));
        EXPECT_TRUE(script.finished());
        flushDeletes();
        EXPECT_TRUE(dialog.isNull());

        // The download and the decode finish after the dialog is gone.
        gate->start(0);
        pool->release();
        QThreadPool::globalInstance()->waitForDone();
        // Only the gated download sets this flag. It shows that the coroutine was resumed and ran
        // to its end after its dialog had been deleted.
        if (c.when == When::loading)
            EXPECT_TRUE(waitUntil([&] { return *answered; }));
        waitUntil([] { return false; }, 50);
        pool.reset();
    }
}

TEST_F(ImagePreviewDialogTest, WheelZoomsAroundTheMouseAndDraggingStopsAtThePicturesEdges)
{
    QWidget host;
    auto *view = new ImagePreviewView(&host);
    view->resize(400, 300);
    host.resize(400, 300);
    view->setPicture(QPixmap::fromImage(halves(QSize(1600, 1200))));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // Fitted: the whole picture, filling the view.
    EXPECT_DOUBLE_EQ(view->zoom(), 1);
    EXPECT_EQ(view->pictureRect().toRect(), view->rect());

    // Turns a point of the view into a point of the picture. Fitted, the scale is 400 / 1600 =
    // 0.25, so (100, 80) is picture point (400, 320).
    auto pictureAt = [&](QPointF point) {
        const QRectF r = view->pictureRect();
        return QPointF((point.x() - r.left()) / view->scale(), (point.y() - r.top()) / view->scale());
    };
    auto wheel = [&](QPointF at, int delta) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &event);
    };

    const QPointF mouse(100, 80);
    const QPointF before = pictureAt(mouse);
    wheel(mouse, 240);
    // 240 is two wheel steps of 120, each a factor of 1.25, hence 1.5625. The scale becomes
    // 0.390625, and the left edge moves to 100 - 400 * 0.390625 = -56.25 to keep the same picture
    // point under the mouse.
    EXPECT_NEAR(view->zoom(), 1.5625, 1e-9);
    const QPointF after = pictureAt(mouse);
    EXPECT_NEAR(after.x(), before.x(), 0.5);
    EXPECT_NEAR(after.y(), before.y(), 0.5);

    // Dragging moves the picture with the mouse...
    const QRectF start = view->pictureRect();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(view, QPoint(170, 130));
    EXPECT_NEAR(view->pictureRect().left(), start.left() - 30, 0.5);
    EXPECT_NEAR(view->pictureRect().top(), start.top() - 20, 0.5);
    // ...but never past an edge of the picture.
    QTest::mouseMove(view, QPoint(399, 299));
    QTest::mouseMove(view, QPoint(399, 299));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(399, 299));
    // Unchecked, this drag would carry the left edge from -86.25 to about 143 and leave a gap, so
    // it is held at 0. The top is held in the same way.
    EXPECT_NEAR(view->pictureRect().topLeft().x(), 0, 0.5);
    EXPECT_NEAR(view->pictureRect().topLeft().y(), 0, 0.5);

    // Zooming stops at both ends; 0 fits again.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(view->zoom(), ImagePreviewView::kMaxZoom);
    QTest::keyClick(view, Qt::Key_0);
    EXPECT_DOUBLE_EQ(view->zoom(), 1);
    // Five steps outwards would give about 0.33, but fitting the view is the smallest zoom.
    wheel(mouse, -600);
    EXPECT_DOUBLE_EQ(view->zoom(), 1);
    EXPECT_EQ(view->pictureRect().toRect(), view->rect());
}
