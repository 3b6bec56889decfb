// A module as the program's are: an entry and its ABI number, each there or not as the build
// of this copy says. An entry of a module the loader must refuse aborts when called.

#include <cstdint>
#include <cstdlib>

#ifdef SULMARIX_TEST_ENTRY
extern "C" __attribute__((visibility("default"))) int SulmarixTestEntry()
{
    if (SULMARIX_TEST_ENTRY == 0)
        std::abort();
    return SULMARIX_TEST_ENTRY;
}
#endif

#ifdef SULMARIX_TEST_ABI
extern "C" __attribute__((visibility("default"))) const std::uint32_t SulmarixTestEntryAbi;
const std::uint32_t SulmarixTestEntryAbi = SULMARIX_TEST_ABI;
#endif
