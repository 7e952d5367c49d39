#include "pages/main_page/platform_logo_tile.h"

#include "pages/info_form_page/form_icons.h"
#include "utils/ant_theme.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

PlatformLogoTile::PlatformLogoTile(const QString &asset, const QColor &color, QWidget *parent)
    : QWidget(parent), m_resource(resourcePath(asset)), m_color(color)
{
    setFixedSize(kTileSize, kTileSize);
    m_bitmap = m_resource.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    m_fallback = m_resource.isEmpty() || !QFile::exists(m_resource);
    m_transparentTile = m_bitmap && !m_fallback;
    setAccessibleName(QString());
    connect(AntTheme::notifier(), &AntTheme::changed, this, qOverload<>(&QWidget::update));
}

QString PlatformLogoTile::resourcePath(const QString &asset)
{
    if (asset.isEmpty())
        return {};
    QString path = asset;
    if (path.startsWith(QLatin1String("assets/")))
        path.remove(0, 7);
    return QStringLiteral(":/") + path;
}

void PlatformLogoTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_transparentTile) {
        QColor fill = m_color;
        fill.setAlphaF(0.12f);
        // A black mark would vanish on a dark tile: in the dark theme it sits on a light one.
        if (AntTheme::brightness() == AntBrightness::dark && m_color.lightness() < 40)
            fill = QColor(255, 255, 255, 235);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    bool drawn = false;
    if (!m_fallback && m_bitmap) {
        QImageReader reader(m_resource);
        reader.setScaledSize(QSize(kBitmapSize, kBitmapSize) * devicePixelRatioF());
        QImage image = reader.read();
        if (!image.isNull()) {
            image.setDevicePixelRatio(devicePixelRatioF());
            const qreal offset = (kTileSize - kBitmapSize) / 2.0;
            painter.drawImage(QPointF(offset, offset), image);
            drawn = true;
        }
    } else if (!m_fallback) {
        QSvgRenderer renderer(m_resource);
        if (renderer.isValid()) {
            const int offset = (kTileSize - kVectorSize) / 2;
            renderer.render(&painter, QRectF(offset, offset, kVectorSize, kVectorSize));
            drawn = true;
        }
    }
    if (!drawn) {
        const int offset = (kTileSize - kFallbackSize) / 2;
        FormIcons::icon(FormIcons::Name::shop, m_color).paint(&painter, QRect(offset, offset, kFallbackSize, kFallbackSize));
    }
}
