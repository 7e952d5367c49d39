#pragma once

#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QLabel>

// The workbench's text labels: agent and page texts are never taken as markup.
namespace workbench_labels {

inline QLabel *plainLabel(const QString &text = {}, int fontSize = AntFontSize::body,
                          QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AntTheme::font(fontSize, weight));
    return label;
}

inline void setTextColor(QLabel *label, const QColor &color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace workbench_labels
