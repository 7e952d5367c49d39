#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class Value;
using ValueList = std::vector<Value>;
// Maps keep insertion order: peers and tests compare encoded bytes.
using ValueMap = std::vector<std::pair<Value, Value>>;

// One value that can cross the channel between host and app.
class Value {
public:
    using Storage = std::variant<std::monostate, bool, int32_t, int64_t, double, QString, ValueList, ValueMap>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int32_t i) : m_v(i) {}
    Value(int64_t i) : m_v(i) {}
    Value(double d) : m_v(d) {}
    Value(const QString &s) : m_v(s) {}
    Value(const char *s) : m_v(QString::fromUtf8(s)) {}
    Value(ValueList l) : m_v(std::move(l)) {}
    Value(ValueMap m) : m_v(std::move(m)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    bool isBool() const { return std::holds_alternative<bool>(m_v); }
    bool isInt32() const { return std::holds_alternative<int32_t>(m_v); }
    bool isInt64() const { return std::holds_alternative<int64_t>(m_v); }
    bool isDouble() const { return std::holds_alternative<double>(m_v); }
    bool isString() const { return std::holds_alternative<QString>(m_v); }
    bool isList() const { return std::holds_alternative<ValueList>(m_v); }
    bool isMap() const { return std::holds_alternative<ValueMap>(m_v); }

    bool toBool() const { return std::get<bool>(m_v); }
    int32_t toInt32() const { return std::get<int32_t>(m_v); }
    int64_t toInt64() const { return std::get<int64_t>(m_v); }
    double toDouble() const { return std::get<double>(m_v); }
    const QString &toString() const { return std::get<QString>(m_v); }
    const ValueList &toList() const { return std::get<ValueList>(m_v); }
    const ValueMap &toMap() const { return std::get<ValueMap>(m_v); }

    // Map member by text key; nullptr when this is not a map or the key is absent.
    const Value *find(const QString &key) const;

    const Storage &storage() const { return m_v; }
    bool operator==(const Value &other) const { return m_v == other.m_v; }

private:
    Storage m_v;
};

// Builds a map with text keys in the given order.
ValueMap makeMap(std::initializer_list<std::pair<const char *, Value>> members);

} // namespace engine
