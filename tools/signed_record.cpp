/*
 * Rebuilds the block behind a signed record and reports the record's header fields. The first
 * header byte, the character "1" or "2", decides whether the data goes into the block itself or
 * only as its MD5 digest. The functions take bare pointers without a record length, so the caller
 * must pass a whole record.
 */
#include "tools/signed_record.h"

#include "include/velkor4.h"
#include "tools/hex.h"
#include "tools/tag_text.h"

namespace velkor_tool {
namespace {

// Header layout: type, card ID, sixteen "0", reader TM data, tag, and six
// bytes of certificate file 4.
constexpr std::size_t kIdOffset = 1;
// The fields follow each other without gaps: 1 + 16 + 16 = 33, then 6 bytes to 39, 17 to 56 and 6
// to 62, which is kHeaderLength.
constexpr std::size_t kTmOffset = 33;
constexpr std::size_t kTagOffset = 39;
constexpr std::size_t kExcerptOffset = 56;
constexpr std::size_t kType2DigestLength = 16;

}  // namespace

bool RebuildSignedBlock(const unsigned char* record, const unsigned char* data, std::size_t size,
                        std::vector<unsigned char>& block) {
  block.clear();
  if (record[0] == '1') {
    if (size > kType1DataLimit) return false;
    block.push_back(0x00);
    block.insert(block.end(), record, record + kHeaderLength);
    block.insert(block.end(), data, data + size);
    // Ten data bytes bring the block to 73, and resize adds 55 zeros to reach 128.
    block.resize(1 + kHeaderLength + kType1DataLimit, 0x00);
    return true;
  }
  if (record[0] == '2') {
    unsigned char digest[kType2DigestLength];
    // The caller has refused data longer than a 32-bit length.
    softMD5(data, static_cast<unsigned int>(size), digest);
    block.assign(record, record + kHeaderLength);
    block.insert(block.end(), digest, digest + kType2DigestLength);
    return true;
  }
  return false;
}

bool CardLogsEveryRecord(const unsigned char* record) { return record[kIdOffset + 7] == '5'; }

void ReportHeader(Report& report, const unsigned char* record) {
  report.Text("type", std::string(1, static_cast<char>(record[0])));
  report.Text("card_id", FormatHex(record + kIdOffset, 16));
  report.Text("tm_data", FormatHex(record + kTmOffset, 6));
  report.Text("tag", FormatHex(record + kTagOffset, 17));
  std::string tag_text = TagText(record + kTagOffset, 17);
  if (!tag_text.empty()) report.Text("tag_text", tag_text);
  report.Text("certificate_excerpt", FormatHex(record + kExcerptOffset, 6));
  report.Text("signature", FormatHex(record + kHeaderLength, kSignatureLength));
}

}  // namespace velkor_tool
