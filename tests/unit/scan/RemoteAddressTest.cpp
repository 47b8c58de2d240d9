//===- RemoteAddressTest.cpp - Remote cache addresses and cluster slots ---===//

#include "remote/Remote.h"

#include "gtest/gtest.h"

using namespace llvm;
using namespace tovikscan;

namespace {

/// The parsed fields in one line, or "error: " and the message.
std::string describe(StringRef URL) {
  // The result must be tested before it is read, and a failure has to be consumed, which
  // takeError() does; LLVM's checked errors abort in debug builds otherwise.
  auto A = parseRemoteAddress(URL);
  if (!A)
    return "error: " + toString(A.takeError());
  // The Twines refer to temporaries, so the line is turned into a string within the same
  // expression.
  return (A->display() + " user=" + A->User + " pw=" + A->Password +
          " db=" + Twine(A->DB) + " timeout=" + Twine(A->TimeoutMs))
      .str();
}

TEST(RemoteAddress, Forms) {
  // The defaults show where a part is left out: port 6379, database 0 and a timeout of 1000 ms.
  // Credentials split at the first colon, so `:pa:ss` is an empty user with the password `pa:ss`.
  struct Case {
    const char *URL;
    const char *Expected;
  } Cases[] = {
      {"redis://cache.example:7000",
       "cache.example:7000 user= pw= db=0 timeout=1000"},
      {"redis://10.0.0.5", "10.0.0.5:6379 user= pw= db=0 timeout=1000"},
      {"redis://:pa:ss@h:1/3", "h:1 user= pw=pa:ss db=3 timeout=1000"},
      {"redis://ci:pw@h:1", "h:1 user=ci pw=pw db=0 timeout=1000"},
      {"redis://[::1]:6380/2?timeout=250",
       "[::1]:6380 user= pw= db=2 timeout=250"},
      {"unix:/run/redis.sock",
       "unix:/run/redis.sock user= pw= db=0 timeout=1000"},
      {"unix:/run/redis.sock?timeout=5",
       "unix:/run/redis.sock user= pw= db=0 timeout=5"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(describe(C.URL), C.Expected) << C.URL;
}

TEST(RemoteAddress, ErrorsNeverShowThePassword) {
  // The password sits in URLs that fail at different stages, including one without a colon, where
  // it could be taken for a user name. So messages name the faulty part without quoting the URL.
  struct Case {
    const char *URL;
    const char *Expected;
  } Cases[] = {
      {"http://h:1", "expected redis://HOST:PORT or unix:PATH"},
      {"redis://:s3cret@h:70000", "the port is not a number from 1 to 65535"},
      {"redis://:s3cret@h:0", "the port is not a number from 1 to 65535"},
      {"redis://:s3cret@h:1/x", "the database is not a number"},
      {"redis://s3cret@h:1", "credentials must read [USER]:PASSWORD@"},
      {"redis://:s3cret@:1", "no host"},
      {"redis://:s3cret@[::1:1", "unterminated '[' in the host"},
      {"redis://h:1?timeout=0", "the timeout is not a number of milliseconds"},
      {"redis://h:1?timeout=1s", "the timeout is not a number of milliseconds"},
      {"redis://h:1?retries=3", "unknown parameter 'retries'"},
      {"unix:", "unix: needs a socket path"},
  };
  for (const Case &C : Cases) {
    std::string Got = describe(C.URL);
    EXPECT_EQ(Got,
              "error: invalid remote cache address: " + std::string(C.Expected))
        << C.URL;
    EXPECT_EQ(Got.find("s3cret"), std::string::npos) << C.URL;
  }
}

TEST(RemoteAddress, ClusterSlots) {
  // The cluster's own reference values: CRC16 of "123456789" is 0x31C3.
  EXPECT_EQ(clusterSlot("123456789"), 0x31C3u % 16384);
  EXPECT_EQ(clusterSlot("foo"), 12182u);
  // With no bytes to process the checksum stays at its initial 0.
  EXPECT_EQ(clusterSlot(""), 0u);
  // A hash tag: only the first non-empty {...} counts.
  EXPECT_EQ(clusterSlot("{user1000}.following"), clusterSlot("user1000"));
  // The first braces are empty, so the whole key is hashed and the later {bar} is not considered.
  EXPECT_NE(clusterSlot("foo{}{bar}"), clusterSlot("bar"));
  // The tag runs from the first `{` to the first `}` after it, so the second `{` is part of it.
  EXPECT_EQ(clusterSlot("foo{{bar}}zap"), clusterSlot("{bar"));
}

} // namespace
