#pragma once
#include <string>

namespace app {
// 16 bytes from the system CSPRNG as 32 lowercase hex characters: proxy session tokens,
// warm-up job ids, receiver ids and paired-device keys.
std::string random_id();
}  // namespace app
