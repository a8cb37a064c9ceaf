// Points the plug-in's reference key setting at a test key, for the tests and the fuzz targets
// alike: the next Prepare reads the key from the text or the file given here.
#ifndef TESTS_REFERENCE_KEY_SETTING_H_
#define TESTS_REFERENCE_KEY_SETTING_H_

#include <cstdlib>

namespace ktl {

// Makes the next Prepare read the reference key given as text.
inline void useReferenceKey(const char* key) {
#if defined(_WIN32)
  _putenv_s("KTL_REFERENCE_KEY_FILE", "");
  _putenv_s("KTL_REFERENCE_KEY", key);
#else
  unsetenv("KTL_REFERENCE_KEY_FILE");
  setenv("KTL_REFERENCE_KEY", key, 1);
#endif
}

// Makes the next Prepare read the reference key from keyFile.
inline void useReferenceKeyFile(const char* keyFile) {
#if defined(_WIN32)
  _putenv_s("KTL_REFERENCE_KEY", "");
  _putenv_s("KTL_REFERENCE_KEY_FILE", keyFile);
#else
  unsetenv("KTL_REFERENCE_KEY");
  setenv("KTL_REFERENCE_KEY_FILE", keyFile, 1);
#endif
}

}  // namespace ktl

#endif  // TESTS_REFERENCE_KEY_SETTING_H_
