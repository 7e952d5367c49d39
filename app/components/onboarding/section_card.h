#pragma once

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// A section of the materials form: a large-radius translucent card with a bold title, an optional
// control at the right end of the title row, and the section's content below.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    explicit SectionCard(const QString &title = {}, QWidget *trailing = nullptr, QWidget *child = nullptr,
                         QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);

    QWidget *trailing() const { return m_trailing; }
    // Both setters take ownership and delete what they replace.
    void setTrailing(QWidget *trailing);
    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void restyle();

    QLabel *m_title;
    QHBoxLayout *m_header;
    QVBoxLayout *m_body;
    QPointer<QWidget> m_trailing;
    QPointer<QWidget> m_child;
};
