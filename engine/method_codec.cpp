/*
 * Translates values, method calls and results to the tagged byte format and back. Writer appends
 * to one growing buffer, and Reader walks the same layout with a position, checking the remaining
 * length before each read. The two must change together, as each tag, size form and padding rule
 * written by one is expected by the other. Malformed input ends in a CodecError, and the decode
 * functions also reject bytes left over after the message.
 */
#include "engine/method_codec.h"

#include <cstring>

namespace engine::codec {
namespace {

// These numbers are the wire format, so changing one breaks the other side. Unlisted numbers such
// as 5 are refused by the reader.
enum Tag : uint8_t {
    Null = 0,
    True = 1,
    False = 2,
    Int32 = 3,
    Int64 = 4,
    Float64 = 6,
    String = 7,
    List = 12,
    Map = 13,
};

constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;
// Bounds the reader's recursion, so deeply nested input can't exhaust the stack. The outermost
// value has depth 0 and depth 256 is still accepted.
constexpr int kMaxDepth = 256;

class Writer {
public:
    QByteArray out;

    void byte(uint8_t b) { out.append(char(b)); }
    template<typename T>
    void raw(T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T)); // little-endian hosts only (x86, arm64)
        out.append(buf, sizeof(T));
    }
    // Sizes below 254 take one byte; 254 and 255 announce a 16-bit or 32-bit size. So 253 is FD,
    // 300 is FE 2C 01 and 70000 is FF 70 11 01 00.
    void size(uint32_t n)
    {
        if (n < 254) {
            byte(uint8_t(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw(uint16_t(n));
        } else {
            byte(255);
            raw(uint32_t(n));
        }
    }
    // Counts from the start of the buffer, envelope included. In a success result holding a
    // double, the envelope and tag fill bytes 0 and 1, six zeros follow and the number starts at
    // byte 8.
    void align(int to)
    {
        while (out.size() % to != 0)
            byte(0);
    }
    void value(const Value &v)
    {
        const auto &s = v.storage();
        // The case numbers are the positions of the types in Value's storage, so reordering those
        // types means reordering these cases.
        switch (s.index()) {
        case 0: byte(Null); break;
        case 1: byte(std::get<bool>(s) ? True : False); break;
        case 2: byte(Int32); raw(std::get<int32_t>(s)); break;
        case 3: byte(Int64); raw(std::get<int64_t>(s)); break;
        case 4: byte(Float64); align(8); raw(std::get<double>(s)); break;
        case 5: {
            // The size written is that of the UTF-8 bytes, not of the characters, so the
            // conversion comes first.
            const QByteArray utf8 = std::get<QString>(s).toUtf8();
            byte(String);
            size(uint32_t(utf8.size()));
            out.append(utf8);
            break;
        }
        case 6: {
            const auto &list = std::get<ValueList>(s);
            byte(List);
            size(uint32_t(list.size()));
            for (const auto &item : list)
                value(item);
            break;
        }
        case 7: {
            const auto &map = std::get<ValueMap>(s);
            byte(Map);
            size(uint32_t(map.size()));
            for (const auto &[k, item] : map) {
                value(k);
                value(item);
            }
            break;
        }
        }
    }
};

// Keeps a reference to the bytes, not a copy, so the array must outlive the reader.
class Reader {
public:
    explicit Reader(const QByteArray &b) : bytes(b) {}
    const QByteArray &bytes;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= bytes.size(); }
    void need(qsizetype n) const
    {
        // Compares with what is left instead of adding n to pos, so a huge n cannot overflow the
        // sum.
        if (n < 0 || bytes.size() - pos < n)
            throw CodecError("message truncated");
    }
    uint8_t byte()
    {
        need(1);
        return uint8_t(bytes[pos++]);
    }
    template<typename T>
    T raw()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, bytes.constData() + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    uint32_t size()
    {
        const uint8_t b = byte();
        if (b < 254)
            return b;
        if (b == 254)
            return raw<uint16_t>();
        return raw<uint32_t>();
    }
    void align(int to)
    {
        // At pos 2 this gives (8 - 2) % 8 = 6; at pos 8 the outer remainder turns 8 into 0, so no
        // padding is skipped.
        const qsizetype pad = (to - pos % to) % to;
        need(pad);
        pos += pad;
    }
    Value value(int depth = 0)
    {
        if (depth > kMaxDepth)
            throw CodecError("message nested too deeply");
        const uint8_t tag = byte();
        switch (tag) {
        case Null: return {};
        case True: return true;
        case False: return false;
        case Int32: return raw<int32_t>();
        case Int64: return raw<int64_t>();
        case Float64: align(8); return raw<double>();
        case String: {
            const uint32_t n = size();
            need(n);
            const QString s = QString::fromUtf8(bytes.constData() + pos, n);
            pos += n;
            return s;
        }
        case List: {
            const uint32_t n = size();
            need(n); // every element takes at least one byte
            ValueList list;
            // Reserved only after the check above, so a false count cannot ask for more elements
            // than there are bytes left.
            list.reserve(n);
            for (uint32_t i = 0; i < n; ++i)
                list.push_back(value(depth + 1));
            return list;
        }
        case Map: {
            const uint32_t n = size();
            // A key and a value take at least one byte each. Widening before doubling keeps a
            // large 32-bit count from wrapping to a small number.
            need(qsizetype(n) * 2);
            ValueMap map;
            map.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                // Read in separate statements because the order of evaluating function arguments
                // is not fixed, and the key comes first in the bytes.
                Value k = value(depth + 1);
                Value v = value(depth + 1);
                map.emplace_back(std::move(k), std::move(v));
            }
            return map;
        }
        default:
            throw CodecError("unknown value tag " + std::to_string(tag));
        }
    }
    void expectEnd() const
    {
        if (!atEnd())
            throw CodecError("trailing bytes after message");
    }
};

} // namespace

QByteArray encodeValue(const Value &value)
{
    Writer w;
    w.value(value);
    return w.out;
}

Value decodeValue(const QByteArray &bytes)
{
    Reader r(bytes);
    Value v = r.value();
    r.expectEnd();
    return v;
}

QByteArray encodeMethodCall(const MethodCall &call)
{
    Writer w;
    w.value(call.method);
    w.value(call.arguments);
    return w.out;
}

MethodCall decodeMethodCall(const QByteArray &bytes)
{
    Reader r(bytes);
    const Value name = r.value();
    if (!name.isString())
        throw CodecError("method name is not a string");
    MethodCall call{name.toString(), r.value()};
    r.expectEnd();
    return call;
}

QByteArray encodeResult(const MethodResult &result)
{
    Writer w;
    switch (result.kind) {
    case MethodResult::Kind::NotImplemented:
        break; // an empty answer means "not implemented"
    case MethodResult::Kind::Success:
        w.byte(kEnvelopeSuccess);
        w.value(result.value);
        break;
    case MethodResult::Kind::Error:
        w.byte(kEnvelopeError);
        w.value(result.errorCode);
        // A null message travels as a Null value, while an empty but non-null one stays a string;
        // decodeResult turns Null back into a null string.
        w.value(result.errorMessage.isNull() ? Value() : Value(result.errorMessage));
        w.value(result.value);
        break;
    }
    return w.out;
}

MethodResult decodeResult(const QByteArray &bytes)
{
    // Matches encodeResult, which writes no bytes at all for this kind, not even an envelope.
    if (bytes.isEmpty())
        return MethodResult::notImplemented();
    Reader r(bytes);
    const uint8_t envelope = r.byte();
    if (envelope == kEnvelopeSuccess) {
        MethodResult res = MethodResult::success(r.value());
        r.expectEnd();
        return res;
    }
    if (envelope != kEnvelopeError)
        throw CodecError("unknown answer envelope");
    // Code, message and details follow in the order encodeResult writes them, and all three are
    // read before their types are checked.
    const Value code = r.value();
    const Value message = r.value();
    Value details = r.value();
    r.expectEnd();
    if (!code.isString())
        throw CodecError("error code is not a string");
    if (!message.isNull() && !message.isString())
        throw CodecError("error message is not a string");
    return MethodResult::error(code.toString(), message.isString() ? message.toString() : QString(),
                               std::move(details));
}

} // namespace engine::codec
