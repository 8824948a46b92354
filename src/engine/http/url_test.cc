#include "engine/http/url.h"

#include <gtest/gtest.h>

namespace pelmora::engine::http {
namespace {
TEST(HttpUrl, Placeholder) { EXPECT_EQ(requote_uri("a b"), "a%20b"); }
}  // namespace
}  // namespace pelmora::engine::http
