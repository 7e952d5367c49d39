#include "title_bar_theme.h"

namespace title_bar_theme {

Choice fromAppsUseLightTheme(std::optional<std::uint32_t> value)
{
    if (!value)
        return Choice::Unchanged;
    return *value == 0 ? Choice::Dark : Choice::Light;
}

} // namespace title_bar_theme
