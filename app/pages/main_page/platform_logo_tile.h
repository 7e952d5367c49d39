#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A platform's mark on a 48-unit tile in the platform's colour. Vector marks are drawn 28 units
// wide; a bitmap mark sits on a clear square tile; without a mark (or when it cannot be drawn) a
// shop front in the platform's colour stands in. Repaints on theme changes.
class PlatformLogoTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTileSize = 48;
    static constexpr int kVectorSize = 28;
    static constexpr int kBitmapSize = 36; // a bitmap mark fills more of its clear tile
    static constexpr int kFallbackSize = 24;

    PlatformLogoTile(const QString &asset, const QColor &color, QWidget *parent = nullptr);

    // The resource an asset name is read from; empty for none.
    static QString resourcePath(const QString &asset);
    bool showsFallback() const { return m_fallback; }
    bool isTransparentTile() const { return m_transparentTile; }

    QSize sizeHint() const override { return {kTileSize, kTileSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_resource;
    QColor m_color;
    bool m_bitmap = false;
    bool m_fallback = false;
    bool m_transparentTile = false;
};
