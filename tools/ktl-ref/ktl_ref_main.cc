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
  std::vector<std::string> args = ktl::commandLineArguments(argc, argv);
  return ktl::runKtlRef(args, std::cout, std::cerr);
}
