/*
 * Searches and builds maps held as ordered pairs: makeMap() keeps duplicate keys, and find()
 * returns the first match.
 */
#include "engine/value.h"

namespace engine {

const Value *Value::find(const QString &key) const
{
    if (!isMap())
        return nullptr;
    for (const auto &[k, v] : toMap()) {
        // toString() throws on a key of another type, so the type is tested first.
        if (k.isString() && k.toString() == key)
            return &v;
    }
    return nullptr;
}

ValueMap makeMap(std::initializer_list<std::pair<const char *, Value>> members)
{
    ValueMap map;
    map.reserve(members.size());
    for (const auto &[k, v] : members)
        map.emplace_back(Value(k), v);
    return map;
}

} // namespace engine
