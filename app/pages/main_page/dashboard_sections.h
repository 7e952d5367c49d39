#pragma once

#include "components/ant_card.h"

#include <QString>

#include <functional>

class AntButton;
class QLabel;

// "连连开户": what account creation does and the phone LianLian registers, with "创建并认证".
class OpenacctCard : public AntCard {
    Q_OBJECT
public:
    explicit OpenacctCard(std::function<void()> onCreate, QWidget *parent = nullptr);

    void setPhone(const QString &phone);
    QString phoneText() const;
    QString badgeText() const;
    AntButton *createButton() const { return m_create; }

private:
    void restyle();

    QLabel *m_logo;
    QLabel *m_phone;
    QLabel *m_badge;
    AntButton *m_create;
    bool m_configured = false;
};

// "开始开店": one button per platform the agent opens stores on.
class StartStoreCard : public AntCard {
    Q_OBJECT
public:
    explicit StartStoreCard(std::function<void(const QString &platform)> onOpen, QWidget *parent = nullptr);
};

// A thin rule on both sides of a label.
class SectionDivider : public QWidget {
    Q_OBJECT
public:
    explicit SectionDivider(const QString &label, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
};
