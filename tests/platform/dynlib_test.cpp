/*
 * Checks loading a shared library by absolute path, looking up symbols in it and handing it over
 * by move. The math library serves as the sample, since its path can be found at run time instead
 * of being fixed here.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace jov {
namespace {

// The absolute path of the installed math library, found through a symbol it exports.
std::string math_library_path() {
    // Looks the symbol up among the libraries already loaded; dladdr then maps its address back to
    // the file that holds it. An empty result makes the calling test stop.
    void* cos_address = ::dlsym(RTLD_DEFAULT, "cos");
    Dl_info info = {};
    if (cos_address == nullptr || ::dladdr(cos_address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

TEST(DynamicLibrary, RefusesPathsThatAreNotAbsolute) {
    // A bare name would make dlopen search the system's library folders, and the other relative
    // forms depend on the working folder.
    for (const char* name : {"", "libm.so.6", "./libm.so.6", "../lib/libm.so.6", "lib/libm.so.6"}) {
        DynamicLibrary library;
        std::string error;
        EXPECT_FALSE(library.open(name, &error)) << name;
        EXPECT_FALSE(library.is_open()) << name;
        EXPECT_EQ(error, std::string("Library path is not absolute: ") + name);
    }
}

TEST(DynamicLibrary, LoadsAbsolutePathAndFindsSymbols) {
    const std::string path = math_library_path();
    ASSERT_FALSE(path.empty());
    // The path comes from the loader, so it is checked first: open would refuse a relative one.
    ASSERT_EQ(path.front(), '/');

    DynamicLibrary library;
    std::string error;
    ASSERT_TRUE(library.open(path, &error)) << error;
    EXPECT_EQ(library.path(), path);

    auto* cosine = reinterpret_cast<double (*)(double)>(library.symbol("cos", &error));
    ASSERT_NE(cosine, nullptr) << error;
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    error.clear();
    EXPECT_EQ(library.symbol("no_such_symbol_in_libm", &error), nullptr);
    EXPECT_NE(error.find("no_such_symbol_in_libm"), std::string::npos) << error;

    DynamicLibrary moved(std::move(library));
    EXPECT_FALSE(library.is_open());
    // A lookup on an object that holds no library gives null, also when no error string is passed.
    EXPECT_EQ(library.symbol("cos"), nullptr);
    EXPECT_NE(moved.symbol("cos"), nullptr);
    moved.close();
    EXPECT_FALSE(moved.is_open());
    EXPECT_EQ(moved.symbol("cos"), nullptr);
}

TEST(DynamicLibrary, MissingAbsolutePathGivesLoaderText) {
    DynamicLibrary library;
    std::string error;
    EXPECT_FALSE(library.open("/nonexistent/folder/libnothing.so", &error));
    EXPECT_FALSE(library.is_open());
    EXPECT_NE(error.find("libnothing.so"), std::string::npos) << error;
}

}  // namespace
}  // namespace jov
