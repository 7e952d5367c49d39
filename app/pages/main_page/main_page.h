#pragma once

#include <QWidget>

// The merchant's home after the materials are in. A plain landing for now: the dashboard's
// boards and actions arrive with their own screens.
class MainPage : public QWidget {
    Q_OBJECT
public:
    explicit MainPage(QWidget *parent = nullptr);
};
