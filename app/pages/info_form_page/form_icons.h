#pragma once

#include <QColor>
#include <QIcon>

// The materials form's icons, drawn from small vector shapes in one colour.
namespace FormIcons {
enum class Name {
    assignment,
    badge,
    cardOutlined,
    cardFilled,
    videoCamera,
    upload,
    refresh,
    signOut,
    save,
    forward,
    verifiedUser,
    location,
    shop,
    sync,
    cloudDone,
    back,
    dashboard,
    devices,
    language,
    sun,
    moon,
    brightnessAuto,
    rocket,
    phone,
    check,
    eyeOpen,
    eyeClosed,
};
QIcon icon(Name name, const QColor &color);
} // namespace FormIcons
