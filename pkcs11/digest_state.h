// A session's digest operation (C_DigestInit to C_Digest or C_DigestFinal):
// it owns its libgcrypt handle, which closes with the operation or with the
// session, whichever ends first.
#pragma once

#include <gcrypt.h>

#include <cstddef>

namespace p11 {

struct DigestState {
  gcry_md_hd_t handle = nullptr;  // not null while the operation is active
  int algorithm = 0;              // libgcrypt's number
  std::size_t length = 0;         // bytes of the digest
  bool updated = false;           // a part came through C_DigestUpdate

  DigestState() = default;
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;
  DigestState(DigestState&& other) noexcept { take(other); }
  DigestState& operator=(DigestState&& other) noexcept {
    if (this != &other) {
      end();
      take(other);
    }
    return *this;
  }
  ~DigestState() { end(); }

  bool active() const { return handle != nullptr; }
  void end() {
    if (handle != nullptr) gcry_md_close(handle);
    handle = nullptr;
    algorithm = 0;
    length = 0;
    updated = false;
  }

 private:
  void take(DigestState& other) {
    handle = other.handle;
    algorithm = other.algorithm;
    length = other.length;
    updated = other.updated;
    other.handle = nullptr;
    other.end();
  }
};

}  // namespace p11
