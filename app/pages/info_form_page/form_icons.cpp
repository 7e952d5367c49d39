#include "pages/info_form_page/form_icons.h"

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace FormIcons {

namespace {

// 24-unit outlines; "C" stands for the colour.
QByteArray shape(Name name)
{
    switch (name) {
    case Name::assignment:
        return "<rect x='5' y='4' width='14' height='17' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<rect x='9' y='2' width='6' height='4' rx='1' fill='C'/>"
               "<path d='M8.5 11h7M8.5 15h5' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case Name::badge:
        return "<rect x='3' y='6' width='18' height='14' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<circle cx='9' cy='12' r='2' fill='C'/><path d='M6 17c.6-1.6 1.8-2.4 3-2.4s2.4.8 3 2.4' "
               "fill='none' stroke='C' stroke-width='1.6'/><path d='M14 11h4M14 15h3' stroke='C' "
               "stroke-width='2' stroke-linecap='round'/><rect x='10' y='3' width='4' height='4' rx='1' fill='C'/>";
    case Name::cardOutlined:
        return "<rect x='2.5' y='5' width='19' height='14' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M2.5 10h19' stroke='C' stroke-width='2'/>";
    case Name::cardFilled:
        return "<rect x='2' y='4.5' width='20' height='15' rx='2' fill='C'/>"
               "<path d='M2 9.5h20' stroke='white' stroke-width='2'/>";
    case Name::videoCamera:
        return "<rect x='2.5' y='6' width='13' height='12' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M15.5 10.5l6-3.5v10l-6-3.5z' fill='C'/>";
    case Name::upload:
        return "<path d='M12 16V5M7.5 9.5L12 5l4.5 4.5' fill='none' stroke='C' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/><path d='M4 15v4h16v-4' fill='none' stroke='C' "
               "stroke-width='2' stroke-linecap='round'/>";
    case Name::back:
        return "<path d='M20 12H5M11 6l-6 6 6 6' fill='none' stroke='C' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::refresh:
        return "<path d='M19 12a7 7 0 1 1-2.05-4.95' fill='none' stroke='C' stroke-width='2' "
               "stroke-linecap='round'/><path d='M19 4v4h-4' fill='none' stroke='C' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::signOut:
        return "<path d='M10 4H5v16h5' fill='none' stroke='C' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/><path d='M10 12h10M16 8l4 4-4 4' fill='none' stroke='C' "
               "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::save:
        return "<path d='M4 4h13l3 3v13H4z' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
               "<rect x='7' y='4' width='8' height='5' fill='C'/><rect x='7' y='13' width='10' height='7' "
               "fill='none' stroke='C' stroke-width='2'/>";
    case Name::forward:
        return "<path d='M4 12h15M13 6l6 6-6 6' fill='none' stroke='C' stroke-width='2' stroke-linecap='round' "
               "stroke-linejoin='round'/>";
    case Name::verifiedUser:
        return "<path d='M12 2.5l8 3v6c0 5-3.4 8.6-8 10-4.6-1.4-8-5-8-10v-6z' fill='none' stroke='C' "
               "stroke-width='2' stroke-linejoin='round'/><path d='M8.5 12l2.5 2.5 4.5-5' fill='none' "
               "stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::location:
        return "<path d='M12 21s-6.5-6.2-6.5-11a6.5 6.5 0 0 1 13 0c0 4.8-6.5 11-6.5 11z' fill='none' "
               "stroke='C' stroke-width='2' stroke-linejoin='round'/><circle cx='12' cy='10' r='2.4' fill='C'/>";
    case Name::shop:
        return "<path d='M4 9l1.5-5h13L20 9' fill='none' stroke='C' stroke-width='2' stroke-linejoin='round'/>"
               "<path d='M4 9h16v2a2.7 2.7 0 0 1-5.3 0 2.7 2.7 0 0 1-5.4 0A2.7 2.7 0 0 1 4 11z' fill='C'/>"
               "<path d='M5.5 13v7h13v-7' fill='none' stroke='C' stroke-width='2'/>";
    case Name::sync:
        return "<path d='M5 12a7 7 0 0 1 12-4.9M19 12a7 7 0 0 1-12 4.9' fill='none' stroke='C' "
               "stroke-width='2' stroke-linecap='round'/><path d='M17 3v4.5h-4.5M7 21v-4.5h4.5' fill='none' "
               "stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::cloudDone:
        return "<path d='M7 19h10.5a4 4 0 0 0 .6-7.95A6 6 0 0 0 6.6 9.6 4.7 4.7 0 0 0 7 19z' fill='none' "
               "stroke='C' stroke-width='2' stroke-linejoin='round'/><path d='M9.5 14l2 2 3.5-3.8' fill='none' "
               "stroke='C' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::dashboard:
        return "<rect x='3' y='3' width='8' height='10' rx='1.5' fill='C'/><rect x='13' y='3' width='8' height='6' "
               "rx='1.5' fill='C'/><rect x='3' y='15' width='8' height='6' rx='1.5' fill='C'/><rect x='13' y='11' "
               "width='8' height='10' rx='1.5' fill='C'/>";
    case Name::devices:
        return "<rect x='3' y='4' width='18' height='12' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M8 20h8M12 16v4' stroke='C' stroke-width='2' stroke-linecap='round'/>"
               "<circle cx='12' cy='10' r='1.2' fill='C'/><path d='M12 7.2v.2' stroke='C' stroke-width='2'/>";
    case Name::language:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/><path d='M3 12h18M12 3c2.6 "
               "2.6 3.8 5.6 3.8 9s-1.2 6.4-3.8 9M12 3C9.4 5.6 8.2 8.6 8.2 12s1.2 6.4 3.8 9' fill='none' "
               "stroke='C' stroke-width='1.6'/>";
    case Name::sun:
        return "<circle cx='12' cy='12' r='4.2' fill='C'/><path d='M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 "
               "2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case Name::moon:
        return "<path d='M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5z' fill='C'/>";
    case Name::brightnessAuto:
        return "<circle cx='12' cy='12' r='9' fill='none' stroke='C' stroke-width='2'/><path d='M12 3a9 9 0 0 1 0 "
               "18z' fill='C'/>";
    case Name::rocket:
        return "<path d='M12 2.5c3.5 2.2 5 5.8 5 9.5l-2 4H9l-2-4c0-3.7 1.5-7.3 5-9.5z' fill='none' stroke='C' "
               "stroke-width='2' stroke-linejoin='round'/><circle cx='12' cy='9.5' r='1.8' fill='C'/><path "
               "d='M7 12l-3 3v3l3-1.5M17 12l3 3v3l-3-1.5M10 19l2 2.5 2-2.5' fill='none' stroke='C' "
               "stroke-width='1.8' stroke-linejoin='round'/>";
    case Name::phone:
        return "<rect x='6.5' y='2.5' width='11' height='19' rx='2' fill='none' stroke='C' stroke-width='2'/>"
               "<path d='M10.5 18h3' stroke='C' stroke-width='2' stroke-linecap='round'/>";
    case Name::check:
        return "<path d='M5 12.5l4.5 4.5L19 7.5' fill='none' stroke='C' stroke-width='2.4' "
               "stroke-linecap='round' stroke-linejoin='round'/>";
    case Name::eyeOpen:
        return "<path d='M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z' fill='none' stroke='C' "
               "stroke-width='2' stroke-linejoin='round'/><circle cx='12' cy='12' r='3' fill='C'/>";
    case Name::eyeClosed:
        return "<path d='M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z' fill='none' stroke='C' "
               "stroke-width='2' stroke-linejoin='round'/><path d='M4 20L20 4' stroke='C' stroke-width='2' "
               "stroke-linecap='round'/>";
    }
    return {};
}

} // namespace

QIcon icon(Name name, const QColor &color)
{
    // Cards ask again on every state change; drawing the vectors each time is what costs.
    static QHash<QPair<int, QRgb>, QIcon> cache;
    const QPair<int, QRgb> key(int(name), color.rgba());
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QByteArray body = shape(name);
    body.replace("'C'", "'" + color.name(QColor::HexRgb).toLatin1() + "'");
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" + body + "</svg>";
    QSvgRenderer renderer(svg);
    QIcon result;
    for (int size : {20, 32}) {
        QPixmap pixmap(size * 2, size * 2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        if (color.alpha() < 255)
            painter.setOpacity(color.alphaF());
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(2.0);
        result.addPixmap(pixmap);
    }
    cache.insert(key, result);
    return result;
}

} // namespace FormIcons
