// Wiping text that must not outlive its use (passwords, tokens, tickets)
// before its storage goes back to the allocator.
#pragma once

#include <string>

namespace common {

// Zeroes every byte the string's buffer holds, spare capacity included, then
// empties it. The buffer itself stays allocated (and zeroed) until released.
void wipe(std::string& text) noexcept;

}  // namespace common
