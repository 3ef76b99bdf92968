// Checking a caller's object template against a small table of the
// attributes a function accepts, in the order the standard gives its codes:
// an attribute not in the table is CKR_ATTRIBUTE_TYPE_INVALID, one given
// twice CKR_TEMPLATE_INCONSISTENT, a value of the wrong size or form
// CKR_ATTRIBUTE_VALUE_INVALID, a value other than the one the token can
// honour the row's own code, and a required attribute left out
// CKR_TEMPLATE_INCOMPLETE.
#pragma once

#include <cstddef>

#include "pkcs11/p11.h"

namespace p11 {

enum class ValueForm {
  kUlong,  // a CK_ULONG; `expected` is the one value accepted
  kBool,   // a CK_BBOOL; `expected` is CK_TRUE or CK_FALSE, or kAnyValue
  kBytes,  // any bytes, read by the caller
};
constexpr CK_ULONG kAnyValue = ~static_cast<CK_ULONG>(0);

struct AttributeRule {
  CK_ATTRIBUTE_TYPE type;
  ValueForm form;
  CK_ULONG expected;
  CK_RV wrong_value;  // the code for a value other than `expected`
  bool required;
};

// The template's attributes found by check_template, by rule row.
struct FoundAttributes {
  static constexpr std::size_t kMaxRules = 24;
  const CK_ATTRIBUTE* found[kMaxRules] = {};
};

// CKR_OK, or the first fault in the order above. CKR_ARGUMENTS_BAD for a
// null template of a non-zero count or a null value of a non-zero length.
CK_RV check_template(const CK_ATTRIBUTE* attributes, CK_ULONG count, const AttributeRule* rules,
                     std::size_t rule_count, FoundAttributes& found);

// The attribute of that type the template gave, or null.
const CK_ATTRIBUTE* attribute_of(const FoundAttributes& found, const AttributeRule* rules,
                                 std::size_t rule_count, CK_ATTRIBUTE_TYPE type);

}  // namespace p11
