// ktl-ref: encrypts, decrypts, packs and checks reference folders.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform.h"
#include "ref_commands.h"

int main(int argc, char** argv) {
  // Output is byte for byte the same on every platform: no CR LF translation.
  ktl::setBinaryMode(stdout);
  ktl::setBinaryMode(stderr);
  std::vector<std::string> args(argv + 1, argv + argc);
  return ktl::runKtlRef(args, std::cout, std::cerr);
}
