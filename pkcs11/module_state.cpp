#include "pkcs11/module_state.h"

#include <cstring>

#include "pkcs11/card_status.h"

namespace p11 {

Module& module() {
  static Module instance;
  return instance;
}

void end_operation(Operation& operation) {
  if (operation.digest != nullptr) gcry_md_close(operation.digest);
  operation = Operation{};
}

namespace {

void close_sessions_of(CK_SLOT_ID slot_id) {
  Module& m = module();
  for (auto it = m.sessions.begin(); it != m.sessions.end();) {
    if (it->second.slot == slot_id) {
      end_operation(it->second.sign);
      end_operation(it->second.verify);
      it = m.sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void load_objects(Slot& slot) {
  Module& m = module();
  slot.has_certificate = false;
  slot.certificate = CardCertificate{};
  slot.key_id.clear();
  // The library stages a certificate in a 1024-byte buffer; so do we.
  std::uint8_t body[1024] = {};
  unsigned int length = 0;
  if (m.library.read_cer(kCertificateFile, &length, body, slot.port) != VK_OK ||
      length > 1022) {
    return;  // no certificate: a token without objects
  }
  if (!parse_certificate(body, length, slot.certificate)) return;
  slot.has_certificate = true;
  const std::vector<std::uint8_t>& id_source =
      slot.certificate.has_card_key ? slot.certificate.modulus : slot.certificate.der;
  slot.key_id.resize(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, slot.key_id.data(), id_source.data(), id_source.size());
}

}  // namespace

void drop_token(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  close_sessions_of(slot_id);
  if (slot.port_open) m.library.close_com(slot.port);
  slot.port_open = false;
  slot.present = false;
  slot.logged_in = false;
  slot.has_certificate = false;
  slot.certificate = CardCertificate{};
  slot.key_id.clear();
}

CK_RV refresh_slot(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  if (!slot.port_open) {
    if (m.library.init_com_port(slot.port, 0) != VK_OK) return CKR_TOKEN_NOT_PRESENT;
    slot.port_open = true;
  }
  std::uint8_t id[kIdBytes] = {};
  if (m.library.read_id(id, slot.port) != VK_OK) {
    drop_token(slot_id);
    return CKR_TOKEN_NOT_PRESENT;
  }
  if (slot.present && std::memcmp(id, slot.id, kIdBytes) == 0) return CKR_OK;
  if (slot.present) {
    // Another card in the same reader: the old card's sessions end.
    close_sessions_of(slot_id);
    slot.logged_in = false;
  }
  std::memcpy(slot.id, id, kIdBytes);
  slot.present = true;
  load_objects(slot);
  return CKR_OK;
}

CK_RV after_card_failure(CK_SLOT_ID slot_id, CK_RV rv) {
  if (!is_device_failure(rv)) return rv;
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  std::uint8_t id[kIdBytes] = {};
  if (rv == CKR_DEVICE_REMOVED || !slot.port_open ||
      m.library.read_id(id, slot.port) != VK_OK || std::memcmp(id, slot.id, kIdBytes) != 0) {
    drop_token(slot_id);
    return CKR_DEVICE_REMOVED;
  }
  return rv;
}

void reset_card_session(CK_SLOT_ID slot_id) {
  Module& m = module();
  Slot& slot = m.slots[slot_id];
  slot.logged_in = false;
  if (!slot.port_open) return;
  m.library.close_com(slot.port);
  slot.port_open = false;
  std::uint8_t id[kIdBytes] = {};
  if (m.library.init_com_port(slot.port, 0) != VK_OK) {
    drop_token(slot_id);
    return;
  }
  slot.port_open = true;
  if (m.library.read_id(id, slot.port) != VK_OK || std::memcmp(id, slot.id, kIdBytes) != 0) {
    drop_token(slot_id);
  }
}

void fill_text(CK_UTF8CHAR* field, std::size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::size_t n = std::strlen(text);
  std::memcpy(field, text, n < size ? n : size);
}

}  // namespace p11
