// Painting a card: the sign-in screen's card size drawn whole, and its shadow alone with and without
// the covered middle. Prints figures; asserts nothing.
#include "bench_support.h"

#include "components/ant_card.h"
#include "utils/ant_metrics.h"
#include "utils/ant_paint.h"
#include "utils/ant_theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Microseconds per call: the median of 15 batches of 40 calls.
double perCall(const std::function<void()> &work)
{
    std::vector<double> batches;
    for (int b = 0; b < 15; ++b) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 40; ++i)
            work();
        batches.push_back(timer.nsecsElapsed() / 1000.0 / 40);
    }
    return bench::median(batches);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    for (const ThemeModeType mode : {ThemeModeType::light, ThemeModeType::dark}) {
        AntTheme::apply(app, mode);
        AntCard card(QString(), new QLabel(QStringLiteral("欢迎登录")));
        card.resize(404, 446);
        QImage canvas(card.size(), QImage::Format_ARGB32_Premultiplied);
        const double whole = perCall([&] { card.render(&canvas); });
        const QRectF box(card.cardRect());
        const double shadow = perCall([&] {
            QPainter painter(&canvas);
            AntPaint::drawShadow(painter, box, AntRadius::control, AntTheme::cardShadow());
        });
        const double cut = perCall([&] {
            QPainter painter(&canvas);
            AntPaint::drawShadow(painter, box, AntRadius::control, AntTheme::cardShadow(),
                                 AntPaint::ShadowUnder::opaqueBox);
        });
        std::printf("%-5s card 404x446: whole card %.0f us; its shadow alone %.0f us, without the covered middle %.0f us\n",
                    mode == ThemeModeType::dark ? "dark" : "light", whole, shadow, cut);
    }
    return 0;
}
