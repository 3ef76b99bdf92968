// Files in and out; "-" is standard input or output, in binary mode.
//
// Input is bounded: a command reads at most what it can use, and a longer
// input is refused with a message that names the limit. Large regular files
// are mapped rather than copied.
//
// Output is atomic and opened early: every output file is created (as a
// temporary of its own beside the target) before any card is touched, and
// the temporary is renamed over the target once its bytes are written. A
// symbolic link stays a link: the file it names is the target. A FIFO or a
// device (named directly or through a link) is opened early too, and written
// in place, never created, truncated or replaced.
#ifndef VELKOR_TOOL_FILES_H
#define VELKOR_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor_tool {

// The largest length that a 32-bit length parameter carries.
constexpr std::uint64_t kMax32BitLength = 0xFFFFFFFFull;
// Standard input and other streams are held in memory, so read at most this.
constexpr std::uint64_t kMaxStreamLength = 64ull << 20;

// Reads the whole file, refusing one longer than `limit` bytes; `what`
// names the use in the message ("a certificate file holds at most ...").
bool ReadBoundedFile(const std::string& path, std::uint64_t limit, const std::string& what,
                     std::vector<unsigned char>& bytes, std::string& error);

// An input of up to `limit` bytes, mapped when it is a large regular file.
class InputData {
 public:
  InputData() = default;
  InputData(const InputData&) = delete;
  InputData& operator=(const InputData&) = delete;
  ~InputData();

  bool Open(const std::string& path, std::uint64_t limit, const std::string& what,
            std::string& error);
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::vector<unsigned char> copy_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // the mapped view, or nullptr
  std::uintptr_t mapping_handle_ = 0;
};

// One output file of a command.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  ~OutputFile();  // removes a temporary that was never committed

  // Creates the temporary beside path (or, for "-", takes standard output;
  // for a FIFO or device, opens it for writing, which for a FIFO waits for
  // its reader). With exclusive_private the file itself is created, readable
  // and writable by its owner only, and must not exist yet (a FIFO or device
  // is written in place all the same). A link to nothing, a directory or a
  // socket is refused.
  bool Open(const std::string& path, bool exclusive_private, std::string& error);
  // Writes the bytes, flushes them and renames the temporary over the target.
  bool Commit(const std::vector<unsigned char>& bytes, std::string& error);
  bool Commit(const std::string& text, std::string& error);
  // Drops the output: the temporary (or an exclusive file) is removed.
  void Abandon();

  const std::string& path() const { return path_; }
  bool standard() const { return path_ == "-"; }
  bool committed() const { return committed_; }

 private:
  std::string path_;
  std::string target_;     // the file that the temporary replaces: path_, or
                           // what a symbolic link at path_ names
  std::string temporary_;  // equal to target_ for an exclusive file; empty in place
  std::intptr_t handle_ = -1;
  bool in_place_ = false;  // a FIFO or device, written through handle_
  bool committed_ = false;
};

}  // namespace velkor_tool

#endif
