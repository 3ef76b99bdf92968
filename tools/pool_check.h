// Why the random pool could not be stored by this process: the library's
// pool calls report nothing, so after a mix that left the fill bytes the
// tool looks at the pool file itself to say where it is and what stands in
// the way.
#ifndef VELKOR_TOOL_POOL_CHECK_H
#define VELKOR_TOOL_POOL_CHECK_H

#include <string>

namespace velkor_tool {

// The library's pool value whenever its file cannot be used (velkor4.h).
constexpr unsigned char kPoolFillByte = 0x5A;

// Empty when the pool file is a regular file that this process may read and
// write (and whose lock is free); otherwise the path and the reason.
std::string PoolUnusableReason();
// The same for reading (GetRandom): a pool file that does not exist yet is
// said to be so, since reading never creates it.
std::string PoolReadReason();

}  // namespace velkor_tool

#endif
