#include "core/on_demand.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/sha256.h"

namespace corvane {
namespace {

// The cryptography library is not loaded until a function of it is first called; the call
// then reaches the real function with all its arguments (six of them: every register a
// call passes them in), and the digests agree with our own.
TEST(OnDemand, TheFirstCallLoadsTheLibraryAndPassesEveryArgument) {
  EXPECT_FALSE(OnDemandLibraryLoaded("libcrypto.so.3"));
  Bytes data;
  for (int i = 0; i < 1000; ++i) {
    data += static_cast<char>(i * 31);
    if (i % 97 != 0) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr), 1);
    const Sha256Digest ours = Sha256Of(data);
    ASSERT_EQ(length, ours.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), digest)) << data.size() << " bytes";
  }
  EXPECT_TRUE(OnDemandLibraryLoaded("libcrypto.so.3"));
  EXPECT_EQ(LoadOnDemandLibrary("libcrypto.so.3"), "");
}

TEST(OnDemand, ALibraryNotLoadedOnDemandIsNamedInTheError) {
  EXPECT_EQ(LoadOnDemandLibrary("libnothing.so.1"),
            "libnothing.so.1: not a library the program loads on demand");
  EXPECT_FALSE(OnDemandLibraryLoaded("libnothing.so.1"));
}

}  // namespace
}  // namespace corvane
