// A module as the program's are: an entry and its ABI number, each there or not as the build of
// this copy says, under the entry's name it is given. An entry of a module the loader must
// refuse aborts when called.

#include <cstdint>
#include <cstdlib>

#define SULMARIX_JOINED(a, b) a##b
#define SULMARIX_ABI_OF(entry) SULMARIX_JOINED(entry, Abi)

#ifdef SULMARIX_TEST_ENTRY
extern "C" __attribute__((visibility("default"))) int SULMARIX_TEST_ENTRY_NAME()
{
    if (SULMARIX_TEST_ENTRY == 0)
        std::abort();
    return SULMARIX_TEST_ENTRY;
}
#endif

#ifdef SULMARIX_TEST_ABI
extern "C" __attribute__((visibility("default")))
const std::uint32_t SULMARIX_ABI_OF(SULMARIX_TEST_ENTRY_NAME);
const std::uint32_t SULMARIX_ABI_OF(SULMARIX_TEST_ENTRY_NAME) = SULMARIX_TEST_ABI;
#endif
