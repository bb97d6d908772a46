#pragma once
// The settings of the "print-book-trade" preset, as the export dialog sends
// them; the export tests and the export benchmark both start from these.

#include "util/json.hpp"

namespace tolvan::testing {

json trade_settings();

}  // namespace tolvan::testing
