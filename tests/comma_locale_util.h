#pragma once
// Switches the calling thread's number format to a locale whose decimal separator is a comma, as a Qt
// program's LC_NUMERIC follows the user's environment. scripts/setup generates de_DE.UTF-8; a machine
// without any such locale fails the tests that use this, never skips them.
#include <clocale>
#include <locale.h>

class TCommaLocaleScope {
 public:
  TCommaLocaleScope() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8"}) {
      fLocale = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
      if (fLocale) break;
    }
    if (fLocale) fOld = uselocale(fLocale);
  }
  ~TCommaLocaleScope() {
    if (!fLocale) return;
    uselocale(fOld);
    freelocale(fLocale);
  }
  TCommaLocaleScope(const TCommaLocaleScope&) = delete;
  TCommaLocaleScope& operator=(const TCommaLocaleScope&) = delete;

  // True when printf on this thread now writes a comma.
  bool Active() const { return fLocale && localeconv()->decimal_point[0] == ','; }

 private:
  locale_t fLocale = static_cast<locale_t>(nullptr);
  locale_t fOld = static_cast<locale_t>(nullptr);
};
