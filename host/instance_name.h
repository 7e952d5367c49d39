#pragma once

#include <QString>

// The name of the single-instance lock.
namespace instance_name {

constexpr const char *kProduct = "Quorvex.Installation.SingleInstance";

// The product's name; in a build that honours the development switches, a non-blank `requested`
// (VELTARO_INSTANCE_NAME) instead, so tests can run beside an instance of their own.
QString choose(bool switchesHonoured, const QString &requested);
// For this build and process environment.
QString current();

} // namespace instance_name
