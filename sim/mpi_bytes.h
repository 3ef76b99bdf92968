// libgcrypt's numbers as the card's fixed-width big-endian fields.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <cstdint>

namespace sim {

// Writes an unsigned number into a field of fixed width, right-aligned;
// false when it does not fit.
bool PrintFixed(gcry_mpi_t value, std::uint8_t* out, std::size_t width);

}  // namespace sim
