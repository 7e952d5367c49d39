#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// A titled card: rounded box in the surface colour with a thin border and, in the light theme, a
// soft shadow; a header row with the title over a dividing line; then the body.
class AntCard : public QWidget {
    Q_OBJECT
public:
    explicit AntCard(const QString &title = {}, QWidget *body = nullptr, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    // A small icon before the title, drawn in the title's colour.
    void setTitleIcon(const QIcon &icon);

    QWidget *body() const { return m_body; }
    // Takes ownership; the previous body is deleted.
    void setBody(QWidget *body);

    // The card's own rectangle inside the widget, which keeps room for the shadow around it.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QLabel *m_icon;
    QLabel *m_title;
    QWidget *m_header;
    QVBoxLayout *m_bodyLayout;
    QPointer<QWidget> m_body;
    QIcon m_titleIcon;
};
