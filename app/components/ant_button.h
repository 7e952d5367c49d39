#pragma once

#include "utils/ant_theme.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <functional>

// `default` is a keyword, hence the underscore.
enum class AntButtonType { primary, default_, dashed, text, link };
enum class AntButtonSize { small, middle, large };

struct AntButtonMetrics {
    int paddingX;
    int paddingY;
    int iconSize; // also the spinner's
    int fontSize;
};

// The app's one button. It paints itself from the theme tables after its type and size, shows an
// optional leading icon, and while loading shows a spinner in the icon's place and ignores presses.
// Without an action it is inert and looks disabled.
class AntButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit AntButton(QWidget *parent = nullptr);
    AntButton(const QString &text, Action onPressed, AntButtonType type = AntButtonType::primary,
              AntButtonSize size = AntButtonSize::middle, const QIcon &icon = {}, bool loading = false,
              QWidget *parent = nullptr);

    static AntButtonMetrics metrics(AntButtonSize size);

    void setOnPressed(Action onPressed);
    bool hasAction() const { return bool(m_action); }

    AntButtonType type() const { return m_type; }
    void setType(AntButtonType type);
    AntButtonSize buttonSize() const { return m_size; }
    void setButtonSize(AntButtonSize size);

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);

    // Enabled, with an action, and not loading.
    bool isInteractive() const;

    // The colour of the label, icon and spinner in the current state.
    QColor labelColor() const;

    // Where the icon or spinner and the label are drawn; an empty marker rect when neither shows.
    struct ContentRects {
        QRect marker;
        QRect label;
    };
    ContentRects contentRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void init();
    void restyle();
    void updateSpinner();
    void onClicked();
    bool hasMarker() const;

    Action m_action;
    AntButtonType m_type = AntButtonType::primary;
    AntButtonSize m_size = AntButtonSize::middle;
    bool m_loading = false;
    bool m_keyboardFocus = false;
    QTimer m_spinnerTimer;
    QElapsedTimer m_spinnerClock;
};
