// The smallest Qt Widgets program that shows a window and reports its first frame, in the same
// form as the app's startup log, so the start-up benchmark can measure both the same way.
//   bare_window                  one Latin label in the default font
//   bare_window --sign-in-text   the sign-in screen's Chinese texts in its sizes and weights, and
//                                nothing else: what drawing that text costs any program
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

namespace {

class Window : public QWidget {
public:
    explicit Window(QString logPath) : m_logPath(std::move(logPath)) {}

protected:
    bool event(QEvent *e) override
    {
        const bool handled = QWidget::event(e);
        if (e->type() == QEvent::UpdateRequest && !m_logged) {
            m_logged = true;
            QFile f(m_logPath);
            if (f.open(QIODevice::Append)) {
                f.write("[" + QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8()
                        + "] [Startup] first frame rendered\n");
            }
        }
        return handled;
    }

private:
    QString m_logPath;
    bool m_logged = false;
};

void addText(QVBoxLayout *layout, const QString &text, int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                      QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("PingFang SC")});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    auto *label = new QLabel(text);
    label->setFont(font);
    layout->addWidget(label);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window w(QCoreApplication::applicationDirPath() + QStringLiteral("/startup.log"));
    auto *layout = new QVBoxLayout(&w);
    if (QCoreApplication::arguments().contains(QStringLiteral("--sign-in-text"))) {
        addText(layout, QStringLiteral("商家工作台"), 13, QFont::DemiBold);
        addText(layout, QStringLiteral("登录"), 11, QFont::Bold);
        addText(layout, QStringLiteral("欢迎登录"), 24, QFont::DemiBold);
        addText(layout, QStringLiteral("继续使用当前账号进入工作台。"), 14, QFont::Normal);
        addText(layout, QStringLiteral("请输入手机号/账号"), 14, QFont::Normal);
        addText(layout, QStringLiteral("请输入登录密码"), 14, QFont::Normal);
        addText(layout, QStringLiteral("记住密码　没有账号？立即申请"), 14, QFont::Normal);
        addText(layout, QStringLiteral("进入工作台"), 16, QFont::Normal);
        addText(layout, QStringLiteral("版本 v1.0.0"), 12, QFont::Normal);
    } else {
        layout->addWidget(new QLabel(QStringLiteral("Veltaro")));
    }
    w.resize(480, 540);
    w.show();
    return app.exec();
}
