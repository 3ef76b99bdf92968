#include "bridge/token_objects.h"

#include <cstring>

namespace bridge {

std::vector<CK_OBJECT_HANDLE> FindObjects(const TokenDevice& token, CK_OBJECT_CLASS objectClass,
                                          const char* label, int number) {
  std::vector<CK_OBJECT_HANDLE> found;
  CK_BBOOL yes = CK_TRUE;
  CK_BYTE id = static_cast<CK_BYTE>(number);
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &objectClass, sizeof(objectClass)},
      {CKA_TOKEN, &yes, sizeof(yes)},
      {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
      {CKA_ID, &id, sizeof(id)},
  };
  CK_ULONG count = number < 0 ? 3 : 4;
  if (objectClass == CKO_DATA) {
    search[3] = {CKA_APPLICATION, const_cast<char*>(kApplication), std::strlen(kApplication)};
    count = 4;
  }
  CK_FUNCTION_LIST_PTR f = token.functions;
  if (f->C_FindObjectsInit(token.session, search, count) != CKR_OK) return found;
  CK_OBJECT_HANDLE chunk[16];
  CK_ULONG got = 0;
  while (f->C_FindObjects(token.session, chunk, 16, &got) == CKR_OK && got > 0) {
    found.insert(found.end(), chunk, chunk + got);
  }
  f->C_FindObjectsFinal(token.session);
  return found;
}

bool ReadAttribute(const TokenDevice& token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   sim::Bytes& value, std::size_t most) {
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  CK_FUNCTION_LIST_PTR f = token.functions;
  if (f->C_GetAttributeValue(token.session, object, &attribute, 1) != CKR_OK) return false;
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > most) {
    return false;
  }
  value.assign(attribute.ulValueLen, 0);
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(token.session, object, &attribute, 1) != CKR_OK) return false;
  value.resize(attribute.ulValueLen);  // a value that shrank in between
  return true;
}

bool AttributeIs(const TokenDevice& token, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                 const sim::Bytes& expected) {
  if (expected.empty()) return false;
  sim::Bytes value(expected.size());
  CK_ATTRIBUTE attribute = {type, value.data(), value.size()};
  return token.functions->C_GetAttributeValue(token.session, object, &attribute, 1) == CKR_OK &&
         attribute.ulValueLen == expected.size() && value == expected;
}

}  // namespace bridge
