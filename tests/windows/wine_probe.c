/* Proves that Wine starts a program built by this tool chain and passes its output through. */
#include <stdio.h>

int main(void) {
  fputs("wine-ok\n", stdout);
  return 0;
}
