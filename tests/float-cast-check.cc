// Run by the sanitizer build only: a double past every int converted to
// one, which the build's sanitizers must report (GCC's "undefined" leaves
// float-to-int overflow out; the build asks for it by name).
#include <cstdio>

int main(int argc, char **) {
  volatile double past_int = 1e300 * argc;
  int n = static_cast<int>(past_int);
  printf("%d\n", n);
  return 0;
}
