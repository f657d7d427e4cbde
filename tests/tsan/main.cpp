// Entry point of the store tests built with ThreadSanitizer: plain GoogleTest, no Python, so the
// sanitizer sees only our own code.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
