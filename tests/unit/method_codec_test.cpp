/*
 * Checks the binary codec for values, method calls and method results. Most value tests encode and
 * then decode, which proves the two directions agree but not that the bytes are right, so one test
 * also pins exact hex. The last test feeds hand-built bytes straight to the decoders and expects
 * CodecError. The tests share no state.
 */
#include "engine/method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine;

namespace {

Value nested()
{
    // Mixes null, a 64-bit integer beyond the int32 range, non-ASCII text and a map inside a map,
    // so recursion and each element's own tag are exercised together.
    return Value(makeMap({{"name", "setBounds"},
                          {"list", Value(ValueList{Value(), true, false, int32_t(-7), int64_t(1) << 40, 0.5})},
                          {"text", QStringLiteral("中文 ✓")},
                          {"inner", Value(makeMap({{"x", int32_t(1)}}))}}));
}

} // namespace

TEST(MethodCodec, ValuesRoundTrip)
{
    const Value cases[] = {
        Value(), Value(true), Value(false), Value(int32_t(INT32_MIN)), Value(int64_t(INT64_MAX)),
        Value(-0.0), Value(std::numeric_limits<double>::infinity()), Value(QString()),
        Value(QString(300, QLatin1Char('a'))),   // two-byte size
        Value(QString(70000, QLatin1Char('b'))), // four-byte size
        Value(ValueList{}), nested(),
    };
    for (const Value &v : cases)
        EXPECT_EQ(codec::decodeValue(codec::encodeValue(v)), v);
}

TEST(MethodCodec, KnownBytes)
{
    // Tag, then little-endian payload; a double is aligned to 8 bytes from the message start.
    EXPECT_EQ(codec::encodeValue(Value(int32_t(1))), QByteArray::fromHex("0301000000"));
    EXPECT_EQ(codec::encodeValue(Value("ab")), QByteArray::fromHex("07026162"));
    // Tag 06 sits at offset 0, so seven zero bytes of padding bring the payload to offset 8.
    EXPECT_EQ(codec::encodeValue(Value(1.0)), QByteArray::fromHex("0600000000000000000000000000f03f"));
    // A call is two values back to back with no wrapper: the name as a string, then the arguments,
    // here the single null byte 00.
    EXPECT_EQ(codec::encodeMethodCall({"show", Value()}), QByteArray::fromHex("070473686f7700"));
}

TEST(MethodCodec, MapKeepsInsertionOrder)
{
    const Value map(makeMap({{"width", int32_t(1)}, {"height", int32_t(2)}, {"left", int32_t(3)}}));
    const Value back = codec::decodeValue(codec::encodeValue(map));
    ASSERT_TRUE(back.isMap());
    // Sorted keys would put "height" first and "width" last, so these two indexes tell insertion
    // order from sorting.
    EXPECT_EQ(back.toMap()[0].first.toString(), "width");
    EXPECT_EQ(back.toMap()[2].first.toString(), "left");
    EXPECT_EQ(back.find("height")->toInt32(), 2);
    EXPECT_EQ(back.find("missing"), nullptr);
}

TEST(MethodCodec, Answers)
{
    const auto ok = codec::decodeResult(codec::encodeResult(MethodResult::success(Value(true))));
    EXPECT_EQ(ok.kind, MethodResult::Kind::Success);
    EXPECT_TRUE(ok.value.toBool());

    const auto err = codec::decodeResult(
        codec::encodeResult(MethodResult::error("bad_args", "Missing bounds arguments")));
    EXPECT_EQ(err.kind, MethodResult::Kind::Error);
    EXPECT_EQ(err.errorCode, "bad_args");
    EXPECT_EQ(err.errorMessage, "Missing bounds arguments");

    // Not implemented is signalled by an empty reply, without any envelope byte.
    EXPECT_TRUE(codec::encodeResult(MethodResult::notImplemented()).isEmpty());
    EXPECT_EQ(codec::decodeResult({}).kind, MethodResult::Kind::NotImplemented);
}

TEST(MethodCodec, MalformedInputIsAnErrorNotACrash)
{
    const QByteArray cases[] = {
        QByteArray::fromHex("03010000"),       // truncated int32
        QByteArray::fromHex("07056162"),       // string longer than the message
        QByteArray::fromHex("0cff00000010"),   // list claiming 2^28 items
        QByteArray::fromHex("0d01070161"),     // map missing its value
        QByteArray::fromHex("63"),             // unknown tag
        QByteArray::fromHex("0000"),           // trailing bytes
        QByteArray(100000, char(12)),          // lists nested too deeply
    };
    for (const QByteArray &bytes : cases)
        EXPECT_THROW(codec::decodeValue(bytes), CodecError) << bytes.left(8).toHex().constData();
    EXPECT_THROW(codec::decodeMethodCall(QByteArray::fromHex("0301000000")), CodecError); // name not text
    EXPECT_THROW(codec::decodeResult(QByteArray::fromHex("05")), CodecError);            // unknown envelope
}
