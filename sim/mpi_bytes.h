// libgcrypt's numbers as the card's fixed-width big-endian fields.
#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <cstdint>

namespace sim {

// Writes an unsigned number into a field of fixed width, right-aligned;
// false when it does not fit.
bool PrintFixed(gcry_mpi_t value, std::uint8_t* out, std::size_t width);

// Reads an unsigned big-endian field into value.
bool ScanInto(gcry_mpi_t value, const std::uint8_t* data, std::size_t length);

// Owns one big number for a scope; set to zero before it is released, so
// that no secret stays in freed memory.
struct Number {
  gcry_mpi_t value = gcry_mpi_new(1024);
  Number() = default;
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;
  ~Number() {
    gcry_mpi_set_ui(value, 0);
    gcry_mpi_release(value);
  }
};

}  // namespace sim
