/*
 * Matches a caller's attributes to rule rows and keeps, per row, a pointer to the attribute found.
 * check_template fills the FoundAttributes, and attribute_of then looks a type up through the same
 * rule table, so both calls need the same rows in the same order. The pointers lead into the
 * caller's template, which must outlive them.
 */
#include "pkcs11/template_rules.h"

#include <cstring>

namespace p11 {
namespace {

// A fault of the value's form, then of its meaning.
CK_RV check_value(const CK_ATTRIBUTE& a, const AttributeRule& rule) {
  switch (rule.form) {
    case ValueForm::kUlong: {
      if (a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
      CK_ULONG value = 0;
      // Copied bytewise, since the caller's pointer need not be aligned for a CK_ULONG.
      std::memcpy(&value, a.pValue, sizeof value);
      return rule.expected == kAnyValue || value == rule.expected ? CKR_OK : rule.wrong_value;
    }
    case ValueForm::kBool: {
      if (a.ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
      CK_BBOOL value = *static_cast<const CK_BBOOL*>(a.pValue);
      if (value != CK_TRUE && value != CK_FALSE) return CKR_ATTRIBUTE_VALUE_INVALID;
      return rule.expected == kAnyValue || value == rule.expected ? CKR_OK : rule.wrong_value;
    }
    case ValueForm::kBytes:
      return CKR_OK;
  }
  return CKR_ATTRIBUTE_VALUE_INVALID;
}

}  // namespace

CK_RV check_template(const CK_ATTRIBUTE* attributes, CK_ULONG count, const AttributeRule* rules,
                     std::size_t rule_count, FoundAttributes& found) {
  found = FoundAttributes{};
  if (attributes == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
  if (rule_count > FoundAttributes::kMaxRules) return CKR_GENERAL_ERROR;
  // Runs before any value is read, so check_value may dereference pValue once the length is right.
  for (CK_ULONG i = 0; i < count; ++i) {
    if (attributes[i].pValue == nullptr && attributes[i].ulValueLen > 0) return CKR_ARGUMENTS_BAD;
  }
  CK_RV value_fault = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = attributes[i];
    std::size_t row = 0;
    while (row < rule_count && rules[row].type != a.type) ++row;
    if (row == rule_count) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (found.found[row] != nullptr) return CKR_TEMPLATE_INCONSISTENT;
    found.found[row] = &a;
    // The first value fault is kept, not returned: an unknown or repeated type later in the
    // template takes precedence.
    if (value_fault == CKR_OK) value_fault = check_value(a, rules[row]);
  }
  if (value_fault != CKR_OK) return value_fault;
  for (std::size_t row = 0; row < rule_count; ++row) {
    if (rules[row].required && found.found[row] == nullptr) return CKR_TEMPLATE_INCOMPLETE;
  }
  return CKR_OK;
}

const CK_ATTRIBUTE* attribute_of(const FoundAttributes& found, const AttributeRule* rules,
                                 std::size_t rule_count, CK_ATTRIBUTE_TYPE type) {
  for (std::size_t row = 0; row < rule_count; ++row) {
    if (rules[row].type == type) return found.found[row];
  }
  // Null here means the type has no row; a row's own null means the template left it out.
  return nullptr;
}

}  // namespace p11
