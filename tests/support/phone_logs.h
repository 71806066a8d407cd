#pragma once
// The activity log files a phone under test writes below its home.
#include <string>

namespace telvano::test {

// The text of every dated log file ("YYYY-MM-DD Telvano Log.txt") in
// `home`/data/Logs, oldest first; empty when there is none.
std::string PhoneLogText(const std::string& home);

}  // namespace telvano::test
