#pragma once

#include "pages/main_page/auth_board.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

class AntButton;
class QLabel;
class QVBoxLayout;

// One authorised shop: name, details and its two buttons. Texts change in place.
class AuthShopStrip : public QWidget {
    Q_OBJECT
public:
    AuthShopStrip(const AuthBoardActions *actions, QWidget *parent = nullptr);

    void setRow(const PlatformAuthDisplayRow &row, const AuthBoardState &state);
    AntButton *bindButton() const { return m_bind; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const AuthBoardActions *m_actions;
    PlatformAuthDisplayRow m_row;
    QLabel *m_name;
    QLabel *m_details;
    AntButton *m_bind;
    AntButton *m_editContact;
};

// One platform group: logo, name, the three actions and its shop strips, kept by shop.
class AuthGroupCard : public QWidget {
    Q_OBJECT
public:
    AuthGroupCard(const QString &key, const AuthBoardActions *actions, QWidget *parent = nullptr);

    void setRows(const QList<PlatformAuthDisplayRow> &rows, const AuthBoardState &state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_key;
    const AuthBoardActions *m_actions;
    PlatformAuthDisplayRow m_target;
    AntButton *m_bind;
    QLabel *m_heading;
    QVBoxLayout *m_column;
    QHash<QString, AuthShopStrip *> m_strips;
};
