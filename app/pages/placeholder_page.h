#pragma once

#include <QWidget>

// Stands in for the root screen until the sign-in screen exists.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(QWidget *parent = nullptr);
};
