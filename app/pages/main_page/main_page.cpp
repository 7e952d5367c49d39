#include "pages/main_page/main_page.h"

#include "utils/ant_metrics.h"
#include "utils/ant_theme.h"

#include <QLabel>
#include <QVBoxLayout>

MainPage::MainPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainPage"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("商家工作台"));
    title->setFont(AntTheme::font(AntFontSize::heading, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("资质资料已提交，平台授权与开店功能即将开放。"));
    text->setProperty("antText", QStringLiteral("secondary"));
    text->setAlignment(Qt::AlignCenter);
    text->setAccessibleName(text->text());
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addSpacing(AntSpacing::sm);
    layout->addWidget(text);
    layout->addStretch(1);
}
