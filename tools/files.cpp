#include "tools/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace velkor_tool {
namespace {

void SetBinary(std::FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  bytes.clear();
  bool standard = path == "-";
  std::FILE* file = standard ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (standard) SetBinary(stdin);
  unsigned char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  bool failed = std::ferror(file) != 0;
  if (!standard) std::fclose(file);
  if (failed) {
    error = "cannot read " + (standard ? std::string("standard input") : path);
    return false;
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string& error) {
  bool standard = path == "-";
  std::FILE* file = standard ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if (standard) {
    std::fflush(stdout);
    SetBinary(stdout);
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (standard ? std::fflush(file) : std::fclose(file)) == 0 && ok;
  if (!ok) error = "cannot write " + path;
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
  return WriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()), error);
}

}  // namespace velkor_tool
