#pragma once
// Facts about this process and computer that identifiers are made from.

#include <cstdint>
#include <string>

namespace telvano::platform {

uint32_t ProcessId();
// The computer's name as the system reports it; "localhost" when unknown.
std::string ComputerName();
// Random bits from the system's source (seeds of keyed hashes).
uint64_t RandomSeed();

}  // namespace telvano::platform
