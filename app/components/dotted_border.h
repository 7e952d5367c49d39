#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

// The child inside a plain 1 px rounded border. The border is solid despite the name and keeps the
// same light grey in both themes.
class DottedBorder : public QWidget {
    Q_OBJECT
public:
    explicit DottedBorder(QWidget *child = nullptr, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Takes ownership; the previous child is deleted.
    void setChild(QWidget *child);
    // Room between the border and the child (none by default).
    void setPadding(const QMargins &padding);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_child;
};
