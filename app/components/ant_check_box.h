#pragma once

#include <QCheckBox>

// A check box whose tick is drawn here rather than by the style sheet: a sheet takes its images
// from files, and the first one it reads loads the image and icon plug-ins in the middle of the
// sign-in screen's first paint. The box itself (border, fill, hover) stays the sheet's.
class AntCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit AntCheckBox(const QString &text, QWidget *parent = nullptr);

    // The tick's colour in the current state; transparent while unchecked.
    QColor tickColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
