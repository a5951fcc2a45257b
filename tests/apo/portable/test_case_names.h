// Test names for table-driven cases: a case's description with every
// character GoogleTest does not allow in a name replaced by '_'.
#pragma once

#include <string>

namespace vl::test {

inline std::string CaseName(const char* description) {
  std::string name;
  for (const char* p = description; *p != '\0'; ++p) {
    const char ch = *p;
    name += ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) ? ch : '_';
  }
  return name;
}

}  // namespace vl::test
