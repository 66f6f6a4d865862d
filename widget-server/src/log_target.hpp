#pragma once

#include <string_view>

namespace zelto::widget {

/// The log target of every line the widget server writes.
inline constexpr std::string_view kLogTarget = "LocalWidgetWS";

}  // namespace zelto::widget
