// A module is loaded only when it is the one the program was built with: one of another ABI, or
// one without a number, is refused before anything of it is called, and every refusal says why.

#include "module/ModuleLoader.h"

#include <gtest/gtest.h>

#include <string>

using namespace sulmarix;

namespace {

constexpr std::uint32_t Abi = 7;

struct LoadRow
{
    const char *name;
    // Where the module is (its build path); an installed one is never there.
    std::string path;
    ModuleFault fault;
    std::uint32_t foundAbi = 0;
};

void PrintTo(const LoadRow &row, std::ostream *out)
{
    *out << row.name;
}

std::string Built(const char *kind)
{
    return std::string(SULMARIX_TEST_MODULE_DIR) + "/test_module_" + kind + ".so";
}

const LoadRow Rows[] = {
        {"TheSameAbi", Built("current"), ModuleFault::None},
        {"AnotherAbi", Built("other"), ModuleFault::OtherAbi, 8},
        {"NoAbiNumber", Built("unnumbered"), ModuleFault::OtherAbi, 0},
        {"NoEntry", Built("without_entry"), ModuleFault::NoEntry},
        {"NotInstalled", Built("that_was_never_built"), ModuleFault::NotInstalled},
        {"NotALibrary", SULMARIX_TEST_NOT_A_LIBRARY, ModuleFault::NotLoaded},
};

class ModuleLoad : public ::testing::TestWithParam<LoadRow>
{ };

TEST_P(ModuleLoad, GivesTheEntryOfAModuleOfItsAbiAndSaysWhyOtherwise)
{
    const LoadRow &row = GetParam();
    const LoadedModule loaded =
            LoadModule({"test_module.so", "no-such-folder", row.path}, "SulmarixTestEntry", Abi);
    EXPECT_EQ(loaded.fault, row.fault);
    if (row.fault != ModuleFault::None) {
        EXPECT_EQ(loaded.entry, nullptr);
        EXPECT_EQ(loaded.foundAbi, row.foundAbi);
        // The system's own words where it refused to load the file.
        EXPECT_EQ(loaded.loaderMessage.empty(), row.fault != ModuleFault::NotLoaded)
                << loaded.loaderMessage;
        return;
    }
    ASSERT_NE(loaded.entry, nullptr);
    using Entry = int (*)();
    EXPECT_EQ(reinterpret_cast<Entry>(loaded.entry)(), 42);
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLoad, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<LoadRow> &row) {
                             return std::string(row.param.name);
                         });

// Asked for another number, the module that was right is refused too: the number decides, not
// the file.
TEST(ModuleLoadAbi, TheModuleOfOneAbiIsRefusedWhenAnotherIsAskedFor)
{
    const LoadedModule loaded = LoadModule({"test_module.so", "no-such-folder", Built("current")},
                                           "SulmarixTestEntry", Abi + 1);
    EXPECT_EQ(loaded.fault, ModuleFault::OtherAbi);
    EXPECT_EQ(loaded.foundAbi, Abi);
    EXPECT_EQ(loaded.entry, nullptr);
}

} // namespace
