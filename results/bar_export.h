// The exports of the bar chart kinds (CBarGraphDoc::Export and its writers, bar_export.cpp).
#pragma once

#include <functional>

namespace jov {

// The year the XML banner names; unset: the current year (UTC). Tests set a fixed one.
std::function<int()>& xml_banner_year();

}  // namespace jov
