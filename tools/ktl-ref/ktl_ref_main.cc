// ktl-ref: encrypts, decrypts, packs and checks reference folders.
#include <iostream>
#include <string>
#include <vector>

#include "ref_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return ktl::runKtlRef(args, std::cout, std::cerr);
}
