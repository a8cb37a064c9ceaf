// ktl-ref: encrypts, decrypts, packs and checks reference folders.
#include <iostream>
#include <string>
#include <vector>

#include "ref_commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Output is byte for byte the same on every platform: no CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return ktl::runKtlRef(args, std::cout, std::cerr);
}
