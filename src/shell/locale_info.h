// The user's region setting (Control Panel\International\Geo of HKCU).
#pragma once

#include <string>

namespace quorvant::shell {

struct LocaleInfo {
  std::string nation;  // the numeric geographic location id, as text ("203")
  std::string name;    // the two-letter region code ("RU")
};

// The Geo key's Nation and Name; a missing value, one that is not text, or a key that cannot be
// opened gives empty texts.
LocaleInfo locale_info();

}  // namespace quorvant::shell
