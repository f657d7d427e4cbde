// Tests of the shared immutable list that instrument records use for their trading sessions:
// copies share the elements, and the list reads and compares like the vector it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marlo/shared_list.h"

namespace {

using Sessions = marlo::SharedList<std::vector<std::string>>;

// Copies share storage, shown by element 0 having the same address in both lists. Assigning a new
// braced list to `day` then leaves `day` with 1 element while `copy` keeps 2. So assignment
// rebinds the list and never changes the elements another copy still refers to.
TEST(SharedList, CopiesShareElementsAndReadLikeTheVector) {
  Sessions day = {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00", "extra"}};
  const Sessions copy = day;
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(&copy[0], &day[0]) << "a copy refers to the same elements";
  EXPECT_EQ(copy.front(), (std::vector<std::string>{"09:00:00", "10:15:00"}));
  EXPECT_EQ(copy.back().size(), 3u);
  EXPECT_EQ(copy.at(1)[2], "extra");
  // Like std::vector::at, reading index 2 of a 2-element list throws std::out_of_range rather than
  // reading past the end.
  EXPECT_THROW(copy.at(2), std::out_of_range);
  // The list converts implicitly to a const reference to the vector it holds, so it can be passed
  // wherever that vector type is expected.
  const std::vector<std::vector<std::string>>& as_vector = copy;
  EXPECT_EQ(as_vector, (std::vector<std::vector<std::string>>{{"09:00:00", "10:15:00"},
                                                               {"10:30:00", "11:30:00", "extra"}}));
  std::vector<std::string> firsts;
  for (const auto& session : copy) firsts.push_back(session.front());
  EXPECT_EQ(firsts, (std::vector<std::string>{"09:00:00", "10:30:00"}));
  // Assigning replaces the whole list; the copy keeps what it had.
  day = {{"21:00:00", "23:00:00"}};
  EXPECT_EQ(day.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
}

// Table-driven: each case checks that == and != give opposite answers. Equality goes by content,
// so two separately built lists with the same texts are equal, and a default-built list, an
// empty-braced list and one built from an empty vector are all equal.
TEST(SharedList, EqualByContentAndEmptyLists) {
  const struct {
    const char* name;
    Sessions a;
    Sessions b;
    bool equal;
  } cases[] = {
      {"both empty", Sessions(), Sessions(std::vector<std::vector<std::string>>{}), true},
      {"empty braces", Sessions{}, Sessions(), true},
      {"same texts, separate lists", Sessions{{"a", "b"}}, Sessions{{"a", "b"}}, true},
      {"different text", Sessions{{"a", "b"}}, Sessions{{"a", "c"}}, false},
      {"different length", Sessions{{"a"}}, Sessions{{"a"}, {"b"}}, false},
      {"empty and not", Sessions(), Sessions{{"a"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
  }
  const Sessions empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  // An empty list has begin() equal to end(), so a range-for over it runs zero times.
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_TRUE(static_cast<const std::vector<std::vector<std::string>>&>(empty).empty());
}

}  // namespace
