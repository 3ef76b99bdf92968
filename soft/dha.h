// DHA, the library's own 128-bit digest, and its 16-, 8- and 4-byte forms.
#pragma once

#include <cstdint>

#include "soft/digest_forms.h"

namespace velkor {

// Digests length bytes of data into digest, in the width digestLength (16, 8
// or 4); any other width writes nothing. A negative length digests the empty
// message and data is not read. Always returns VK_OK.
std::uint8_t softDHA(const std::uint8_t* data, std::int32_t length, std::uint8_t* digest,
                     std::uint32_t digestLength);

// The chaining words after the whole message (the 16-byte form, unfolded),
// in the form this processor runs fastest (soft/digest_forms.cpp), or in the
// given form, which must run here (BlockFormRuns).
void DhaChaining(const std::uint8_t* data, std::uint32_t length, std::uint32_t chaining[4]);
void DhaChainingInForm(BlockForm form, const std::uint8_t* data, std::uint32_t length,
                       std::uint32_t chaining[4]);

// The padded end of a message of length bytes: its last length % 64 bytes
// (from rest, read only when there are any), 0x80, zeros and the big-endian
// bit count. Returns the tail's length, 64 or 128.
std::uint32_t DhaTail(const std::uint8_t* rest, std::uint32_t length, std::uint8_t tail[128]);

// One 64-byte block into the chaining words, in the form this processor
// runs fastest, or in the given form, which must run here.
void DhaBlock(std::uint32_t chaining[4], const std::uint8_t block[64]);
void DhaBlockInForm(BlockForm form, std::uint32_t chaining[4], const std::uint8_t block[64]);

// The block function's four forms, so that they can be compared: portable;
// the same compiled for BMI1 and BMI2; for processors with three-input
// logic (AVX-512VL); and with the schedule in vector registers beside
// scalar BMI2 steps. Each only where BlockFormRuns says it runs.
void DhaBlockPortable(std::uint32_t chaining[4], const std::uint8_t block[64]);
void DhaBlockPortableBmi2(std::uint32_t chaining[4], const std::uint8_t block[64]);
void DhaBlockTernary(std::uint32_t chaining[4], const std::uint8_t block[64]);
void DhaBlockVectorSchedule(std::uint32_t chaining[4], const std::uint8_t block[64]);

// count blocks from data, then moreCount from more, in the vector-schedule
// form (soft/dha_vector_schedule.cpp).
void DhaBlocksVectorSchedule(std::uint32_t chaining[4], const std::uint8_t* data,
                             std::uint32_t count, const std::uint8_t* more,
                             std::uint32_t moreCount);

}  // namespace velkor
