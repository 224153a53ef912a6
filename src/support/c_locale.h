// Numbers in files and reports do not depend on the host's locale.
#pragma once

#include <clocale>

namespace vost {

// While one of these lives, this thread prints and scans in the "C" locale.
class CLocale {
 public:
  CLocale() : host_(uselocale(plain())) {}
  ~CLocale() { uselocale(host_); }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  static locale_t plain() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
  }

  locale_t host_;
};

}  // namespace vost
