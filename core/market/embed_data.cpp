// The instrument catalogue, a JSON file of the repository, embedded into the library at build
// time so the module needs no data files at run time.
#include <cstddef>

#ifndef BEXASDK2_CATALOGUE_FILE
#error "BEXASDK2_CATALOGUE_FILE must name the catalogue JSON file"
#endif

#define BEXASDK2_STR2(x) #x
#define BEXASDK2_STR(x) BEXASDK2_STR2(x)

__asm__(".section .rodata\n"
        ".global bexasdk2_catalogue_begin\n"
        ".hidden bexasdk2_catalogue_begin\n"
        "bexasdk2_catalogue_begin:\n"
        ".incbin \"" BEXASDK2_STR(BEXASDK2_CATALOGUE_FILE) "\"\n"
        ".global bexasdk2_catalogue_end\n"
        ".hidden bexasdk2_catalogue_end\n"
        "bexasdk2_catalogue_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" const char bexasdk2_catalogue_begin[];
extern "C" const char bexasdk2_catalogue_end[];

namespace marlo {
namespace core {

// The catalogue text and its length (NUL-terminated as well).
const char* CatalogueJson() { return bexasdk2_catalogue_begin; }
std::size_t CatalogueJsonSize() {
  return static_cast<std::size_t>(bexasdk2_catalogue_end - bexasdk2_catalogue_begin);
}

}  // namespace core
}  // namespace marlo
