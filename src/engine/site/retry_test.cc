#include "engine/site/retry.h"

#include <gtest/gtest.h>

namespace pelmora::engine::site {
namespace {

TEST(TransientFailure, ConnectionTimeOutAndServerTrouble) {
  EXPECT_TRUE(transient_failure(FetchFailure::kConnection));
  EXPECT_TRUE(transient_failure(FetchFailure::kTimeout));
  EXPECT_FALSE(transient_failure(FetchFailure::kTls));
  EXPECT_FALSE(transient_failure(FetchFailure::kOther, 503));
  for (long status : {429L, 500L, 503L, 599L}) EXPECT_TRUE(transient_failure(FetchFailure::kStatus, status)) << status;
  for (long status : {0L, 200L, 301L, 400L, 403L, 404L, 428L, 430L, 499L, 600L}) {
    EXPECT_FALSE(transient_failure(FetchFailure::kStatus, status)) << status;
  }
}

}  // namespace
}  // namespace pelmora::engine::site
