// print_service_wsdl.cpp: writes the conversion service's WSDL for a given address into a
// file, so that the gSOAP peers are generated at build time from the service's own description.
// Usage: quorvel_print_wsdl ADDRESS OUTPUT-FILE
#include <cstdio>
#include <fstream>

#include "apps/quorvel/wsdl_document.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s ADDRESS OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << quorvel::service::ServiceWsdl(argv[1]);
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
