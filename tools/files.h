// Whole files in and out; "-" is standard input or output, in binary mode.
#ifndef VELKOR_TOOL_FILES_H
#define VELKOR_TOOL_FILES_H

#include <string>
#include <vector>

namespace velkor_tool {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);
bool WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes,
                    std::string& error);
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace velkor_tool

#endif
