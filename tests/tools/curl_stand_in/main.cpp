// curl_stand_in: plays curl for the update fallback's tests, on Linux and Windows alike.
// CURL_STAND_IN_SCRIPT names a JSON file: {"argsFile": path to write the arguments to, one a line,
// "stdout": text, "stderr": text, "exit": code, "endless": print without end, "sleepMs": wait first}.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QFile scriptFile(QString::fromLocal8Bit(qgetenv("CURL_STAND_IN_SCRIPT")));
    if (!scriptFile.open(QIODevice::ReadOnly))
        return 90;
    const QJsonObject script = QJsonDocument::fromJson(scriptFile.readAll()).object();

    if (const QString argsPath = script.value("argsFile").toString(); !argsPath.isEmpty()) {
        QFile args(argsPath);
        if (!args.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 91;
        for (int i = 1; i < argc; ++i)
            args.write(QByteArray(argv[i]) + '\n');
    }
    if (const int ms = script.value("sleepMs").toInt(); ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));

    const QByteArray out = script.value("stdout").toString().toUtf8();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    const QByteArray err = script.value("stderr").toString().toUtf8();
    std::fwrite(err.constData(), 1, static_cast<size_t>(err.size()), stderr);
    if (script.value("endless").toBool()) {
        const char line[] = "                                                               \n";
        // Until the reader goes: a closed pipe fails the write.
        while (std::fwrite(line, 1, sizeof line - 1, stdout) == sizeof line - 1)
            ;
    }
    std::fflush(stdout);
    return script.value("exit").toInt();
}
