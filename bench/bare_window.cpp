// The smallest Qt Widgets program that shows a window and reports its first frame, in the same
// form as the app's startup log, so the start-up benchmark can measure both the same way.
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTimer>

namespace {

class Window : public QLabel {
public:
    explicit Window(QString logPath) : m_logPath(std::move(logPath)) {}

protected:
    bool event(QEvent *e) override
    {
        const bool handled = QLabel::event(e);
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window w(QCoreApplication::applicationDirPath() + QStringLiteral("/startup.log"));
    w.setText(QStringLiteral("Veltaro"));
    w.resize(480, 540);
    w.show();
    return app.exec();
}
