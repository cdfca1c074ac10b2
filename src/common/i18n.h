// Translated user-facing texts, keyed by a context and the English source text.
// Translations come from compiled translation files ("<base>_<language>.qm");
// a text without a translation is shown as it is. The daemon loads none, so
// every look-up there returns its source text.
#pragma once

#include <string>

// The language code from LANG (or, when that is unset or empty, LC_ALL): the
// value before its first "." and "@", in lower case; "en" when neither is set,
// when the code holds other characters than letters, "_" and "-", or when it is
// longer than 16 characters.
std::string i18n_language_from_environment();

// Loads <directory>/<base>_<language>.qm, or, when that does not exist and the
// language has a region (fr_be), <directory>/<base>_<prefix>.qm. An empty
// language is taken from the environment. 0 on success, -1 on any failure;
// messages read before a failure stay loaded.
int i18n_load_translations(const char* directory, const char* base, std::string language);

// Loads the translations of a file already read into memory (the step of
// i18n_load_translations after the read). 0 on success, -1 for a malformed file.
int i18n_load_translations_from_contents(const std::string& contents);

// The translation of the text in the context, or the very pointer passed in when
// there is none. A translation stays valid until a later load replaces it.
const char* i18n_translate(const char* source, const std::string& context);

// Test-only seam: forgets every loaded translation.
void i18n_clear_translations_for_test();
