// kv_store_writer <store file> <key as hex, or "-" for a plain store>
// Writes generation 1, 2, 3, ... under the key "counter" and prints each number once the
// write has returned. The value spans some fifteen database pages, with a body
// that depends on the number, so a torn write would show up as a mismatch.
#include "utils/kv_store.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace {

constexpr size_t kBodySize = 60000;

Json valueFor(qint64 generation)
{
    const std::string body(kBodySize, static_cast<char>('a' + generation % 26));
    return Json{{"generation", generation}, {"body", body}};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_store_writer <store file> <key hex | ->\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    std::optional<QByteArray> key;
    if (QByteArray(argv[2]) != "-")
        key = QByteArray::fromHex(argv[2]);
    try {
        auto store = KvStore::open(path, key);
        qint64 generation = 0;
        if (auto current = store->get(QStringLiteral("counter")))
            generation = current->value("generation", qint64(0));
        for (;;) {
            ++generation;
            store->put(QStringLiteral("counter"), valueFor(generation));
            std::printf("%lld\n", static_cast<long long>(generation));
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
